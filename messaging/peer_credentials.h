// Who is at the other end of a local socket. Any account can bind a socket
// path in /tmp while a daemon of the package is down, so a client asks this
// before it sends anything or trusts an answer.
#pragma once

#include <sys/types.h>

// The uid of the process at the other end of the connected Unix-domain
// socket `fd` (SO_PEERCRED): 0 with `*uid` set, or -1.
[[nodiscard]] int GetPeerUid(int fd, uid_t* uid);

// Whether that process runs as root or as this process's effective uid (a
// daemon and its clients run as one account in tests). `*peer_uid` gets the
// peer's uid when it could be read, (uid_t)-1 otherwise.
[[nodiscard]] bool IsTrustedPeer(int fd, uid_t* peer_uid);
