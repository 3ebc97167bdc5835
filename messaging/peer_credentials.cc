/*
 * Reads a connected socket's peer uid through SO_PEERCRED, and IsTrustedPeer accepts only root or
 * this process's effective uid; a negative or unreadable descriptor gives -1 and false.
 */
#include "messaging/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

int GetPeerUid(int fd, uid_t* uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
  *uid = credentials.uid;
  return 0;
}

bool IsTrustedPeer(int fd, uid_t* peer_uid) {
  *peer_uid = static_cast<uid_t>(-1);
  if (GetPeerUid(fd, peer_uid) != 0) return false;
  return *peer_uid == 0 || *peer_uid == geteuid();
}
