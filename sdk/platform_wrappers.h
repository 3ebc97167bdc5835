// The smaller wrappers of platform calls: names, identity, homes, groups,
// settings, privileges and peers. Each runs its platform calls under
// sdk_mutex and logs a failure with the platform's error code.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/system_services.h"

namespace SDK {

// The application privilege of the package.
inline constexpr const char kAppPrivilege[] = "ORVA.ZUL.VESK.Instance";

// The account name that `login` stands for (case and domain forms
// converted). 0 with `*name` set, or -1.
[[nodiscard]] int ConvertLoginName(const std::string& login, std::string* name);

struct SystemIdentity {
  std::string unique;
  std::string build_number;
  std::string major_version;
  std::string minor_version;
  std::string small_fix_number;
};
// Reads "unique" of PlatformPath("/etc.defaults/orvainfo.conf") and the
// version keys of PlatformPath("/etc.defaults/VERSION"). 1 when all were
// read, else 0 (each failure logged).
[[nodiscard]] int GetSystemIdentity(SystemIdentity* out);

// The home folder of `user`, or an empty string.
[[nodiscard]] std::string GetUserHomePath(const std::string& user);
// Whether `name` is in the administrators group.
[[nodiscard]] bool IsAdminGroupMember(const std::string& name);
// The member names of group `gid`. 0 or -1.
[[nodiscard]] int GetGroupMembers(gid_t gid, std::vector<std::string>* members);
// The package's bandwidth limits of setting `id`. 0 or -1.
[[nodiscard]] int GetBandwidthSetting(int id, OrvaBandwidthConfig* out);
// The path of share `name`, or an empty string.
[[nodiscard]] std::string GetSharePath(const std::string& name);
// Whether account `name` has expired. A failed read is logged and answered
// "not expired", so that no flag is ever set on a guess.
[[nodiscard]] bool IsUserExpired(const std::string& name);
// The real path behind `path`, or an empty string.
[[nodiscard]] std::string ResolvePath(const std::string& path);
// Whether `user` may use the package from `ip`; granting adds the user.
[[nodiscard]] bool HasAppPrivilege(const std::string& user, const std::string& ip);
[[nodiscard]] int GrantAppPrivilege(const std::string& user);
// Whether `user` must give a one-time password: "otp_enforce_option" of
// PlatformPath("/etc/orvainfo.conf") is "user" (everyone) or "admin" (members
// of the administrators group).
[[nodiscard]] bool IsOtpEnforced(const std::string& user);

struct DirectoryInfo {
  std::string ldap_uri;
  std::string ldap_suffix;
  std::string ldap_domain;
  std::string workgroup;
  std::string domain_sid;
  std::vector<std::string> domains;
};
// The LDAP and domain settings. 0 or -1 (none is joined here).
[[nodiscard]] int GetDirectoryInfo(DirectoryInfo* out);

// The client behind socket `fd`: its address ("%u.%u.%u.%u" or eight
// "%02x%02x" groups joined by ":"), its port and how it came: "(direct)",
// "(relay)" or "(hole punching)". 0 or -1.
[[nodiscard]] int GetPeerAddress(int fd, std::string* ip, int* port, std::string* via);

}  // namespace SDK
