// Platform services that have no counterpart on a plain Linux system, and
// the settings-backed ones: volume ids of ext volumes, directory (LDAP and
// Windows domain) information, bandwidth limits, relay peers and
// application privileges.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <vector>

// Not available here (there is no volume-id store for ext volumes): always
// -1 with kPlatformErrNotSupported, as the platform answers for a volume it
// does not know.
[[nodiscard]] int QLIBVolumeIdGet(const std::string& device, char* buf, size_t size);

// Directory information. Not available here (no directory service is
// joined): each returns -1 with kPlatformErrNotSupported and leaves its
// output untouched.
[[nodiscard]] int ORVALDAPUriGet(char* buf, size_t size);
[[nodiscard]] int ORVALDAPLoginSuffixGet(char* buf, size_t size);
[[nodiscard]] int ORVALDAPDomainName(char* buf, size_t size);
[[nodiscard]] int ORVAWorkgroupGet(char* buf, size_t size);
[[nodiscard]] int ORVAWinsDomSIDGet(char* buf, size_t size);
[[nodiscard]] int ORVAWinsEnumAllDomains(std::vector<std::string>* domains);
[[nodiscard]] int ORVAWinsUserNameFqdn2Netbios(const std::string& fqdn_name, char* buf, size_t size);

// Bandwidth limits of one setting id, in KB/s (0: no limit).
struct OrvaBandwidthConfig {
  long upload = 0;
  long download = 0;
};
// Read from the key=value file PlatformPath("/etc/orva/bandwidth.conf"),
// keys "upload_<id>" and "download_<id>". Returns 0, or -1:
// kPlatformErrNotFound when either key is missing, kPlatformErrCorrupt for a
// value that is not a non-negative number, kPlatformErrIo.
[[nodiscard]] int ORVABandwidthConfigGet(int id, OrvaBandwidthConfig* out);

// How a client reached the server over a socket.
constexpr int kPeerDirect = 0;
constexpr int kPeerRelay = 1;
constexpr int kPeerHolePunching = 2;
struct OrvaPeerAddr {
  sockaddr_storage addr{};  // the peer's address (family AF_INET or AF_INET6)
  int via = kPeerDirect;
};
// The peer of the connected socket `fd`. There is no relay service here, so
// every peer is direct. Returns 0, or -1 (kPlatformErrIo) when the socket
// has no peer.
[[nodiscard]] int ORVARelayServiceGetAddrInfoByPeerFd(int fd, OrvaPeerAddr* out);

// Application privileges, kept in the key=value file
// PlatformPath("/etc/orva/app-privilege.conf"): key the application, value
// the comma-separated user names allowed, where "@everyone" is the default
// rule that allows everyone from "0.0.0.0". An application without a key has
// the default rule list ("@everyone").
// QLIBAppPrivUserHas returns 1 or 0, or -1 when the file cannot be read.
[[nodiscard]] int QLIBAppPrivUserHas(const std::string& user, const std::string& app, const std::string& ip);
// Adds `user` to the application's list (the default list when it has
// none). 0 or -1.
[[nodiscard]] int QLIBAppPrivUserAddOne(const std::string& user, const std::string& app);
