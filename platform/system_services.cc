/*
 * Answers platform queries on a plain Linux system. Volume and directory queries all fail as not
 * supported. Bandwidth limits and application privileges come from key=value files under
 * PlatformPath, and peer addresses from getpeername. The file reader is treated as returning 1
 * when a key is found, 0 when it is missing and a negative value on error.
 */
#include "platform/system_services.h"

#include <charconv>

#include "common/platform_path.h"
#include "platform/key_value.h"
#include "platform/platform_error.h"

namespace {

// The default rule: everyone, from any address ("0.0.0.0").
constexpr char kEveryone[] = "@everyone";

// Lets every stub set the same error and return -1.
int NotAvailable() {
  QLIBCErrSet(kPlatformErrNotSupported);
  return -1;
}

// Splits on commas and drops empty pieces: "a,,b," gives {"a", "b"}, and "" gives nothing.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) names.push_back(std::move(name));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

}  // namespace

int QLIBVolumeIdGet(const std::string&, char*, size_t) { return NotAvailable(); }
int ORVALDAPUriGet(char*, size_t) { return NotAvailable(); }
int ORVALDAPLoginSuffixGet(char*, size_t) { return NotAvailable(); }
int ORVALDAPDomainName(char*, size_t) { return NotAvailable(); }
int ORVAWorkgroupGet(char*, size_t) { return NotAvailable(); }
int ORVAWinsDomSIDGet(char*, size_t) { return NotAvailable(); }
int ORVAWinsEnumAllDomains(std::vector<std::string>*) { return NotAvailable(); }
int ORVAWinsUserNameFqdn2Netbios(const std::string&, char*, size_t) { return NotAvailable(); }

// Both keys are parsed into a local config first, so `*out` changes only when both succeed.
int ORVABandwidthConfigGet(int id, OrvaBandwidthConfig* out) {
  const std::string path = PlatformPath("/etc/orva/bandwidth.conf");
  OrvaBandwidthConfig config;
  // For id 3 the keys are "upload_3", then "download_3".
  for (auto [key, field] : {std::pair{"upload_", &config.upload}, std::pair{"download_", &config.download}}) {
    std::string value;
    const int rc = QLIBCFileGetKeyValue(path, key + std::to_string(id), &value);
    if (rc != 1) {
      if (rc == 0) QLIBCErrSet(kPlatformErrNotFound);
      return -1;
    }
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), *field);
    // Rejects trailing text such as "10k", negatives such as "-5", and values too large for a
    // long.
    if (ec != std::errc() || end != value.data() + value.size() || *field < 0) {
      QLIBCErrSet(kPlatformErrCorrupt);
      return -1;
    }
  }
  *out = config;
  return 0;
}

int ORVARelayServiceGetAddrInfoByPeerFd(int fd, OrvaPeerAddr* out) {
  OrvaPeerAddr peer;
  // getpeername reads this as the buffer size and stores the length it used.
  socklen_t len = sizeof peer.addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer.addr), &len) != 0) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  peer.via = kPeerDirect;
  *out = peer;
  return 0;
}

int QLIBAppPrivUserHas(const std::string& user, const std::string& app, const std::string& ip) {
  (void)ip;  // the only rules kept here allow every address
  std::string list;
  const int rc = QLIBCFileGetKeyValue(PlatformPath("/etc/orva/app-privilege.conf"), app, &list);
  if (rc < 0) return -1;
  if (rc == 0) list = kEveryone;  // the default rule list
  // A list holding "@everyone" allows any user: "alice,@everyone" allows bob.
  for (const std::string& name : SplitNames(list)) {
    if (name == user || name == kEveryone) return 1;
  }
  return 0;
}

int QLIBAppPrivUserAddOne(const std::string& user, const std::string& app) {
  // A comma in the name would store two names in the list.
  if (user.empty() || user.find(',') != std::string::npos) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  const std::string path = PlatformPath("/etc/orva/app-privilege.conf");
  std::string list;
  const int rc = QLIBCFileGetKeyValue(path, app, &list);
  if (rc < 0) return -1;
  if (rc == 0) list = kEveryone;  // the default rule stays when the first user is added
  for (const std::string& name : SplitNames(list)) {
    // An existing entry is success with nothing written.
    if (name == user) return 0;
  }
  // For an application with no key, adding alice writes "@everyone,alice".
  list = list.empty() ? user : list + "," + user;
  return QLIBCFileSetKeyValue(path.c_str(), app.c_str(), list.c_str());
}
