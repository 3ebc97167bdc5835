// The platform's account and group calls, answered from passwd, group and
// shadow format files at PlatformPath("/etc/passwd"), ("/etc/group") and
// ("/etc/shadow"). The administrators group is the group named
// "administrators".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One account: a passwd line.
struct OrvaUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;         // primary group
  std::string gecos;     // full name, then optional comma-separated fields
  std::string home;
  std::string shell;
};

// One group: a group line.
struct OrvaGroup {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;  // as listed; primary members are not added
};

// The name of the administrators group.
inline constexpr const char kAdministratorsGroup[] = "administrators";

// Fetch an account by name (exact) or uid. Return 0 with `*out` set, or -1
// with `*out` untouched (kPlatformErrNotFound, or kPlatformErrIo when the
// passwd file cannot be read).
[[nodiscard]] int ORVAUserGet(const std::string& name, std::unique_ptr<OrvaUser>* out);
[[nodiscard]] int ORVAUserGetByUID(uid_t uid, std::unique_ptr<OrvaUser>* out);

// 1 when the account's expiry day (the eighth field of its shadow line) has
// been reached, 0 when it has none, -1 when the account does not exist or
// the files cannot be read.
[[nodiscard]] int ORVAUserCheckExpired(const std::string& name);

// The password hash of `name` (the second field of its shadow line) into
// `*hash`. 0 with `*hash` set (possibly empty or a lock mark such as "!" or
// "*"), or -1 with `*hash` untouched (kPlatformErrNotFound when the shadow
// file has no line for the account, kPlatformErrIo when it cannot be read).
[[nodiscard]] int ORVAUserPasswordHashGet(const std::string& name, std::string* hash);

// Fetch a group by name or gid; 0 with `*out` set, or -1.
[[nodiscard]] int ORVAGroupGet(const std::string& name, std::unique_ptr<OrvaGroup>* out);
[[nodiscard]] int ORVAGroupGetByGID(gid_t gid, std::unique_ptr<OrvaGroup>* out);

// 1 when the account is a member of the administrators group (listed as a
// member or having it as primary group), 0 when not, -1 when the account is
// unknown or the files cannot be read.
[[nodiscard]] int QLIBGroupIsAdminGroupMem(const std::string& name);
[[nodiscard]] int QLIBGroupIsAdminGroupMemByUid(uid_t uid);

// The home folder of `user` into `buf` (NUL-terminated). 0 or -1
// (kPlatformErrBufferTooSmall when it does not fit).
[[nodiscard]] int ORVAServiceHomePathGet(const std::string& user, char* buf, size_t size);

// The full name of `user` (the first comma-separated field of its gecos, the
// login name when that is empty) into `buf`. 0 or -1.
[[nodiscard]] int QLIBUserRealNameGet(const std::string& user, char* buf, size_t size);

// The account name that `login` stands for: the local account whose name
// equals it ignoring ASCII case. Domain forms ("DOMAIN\user", "user@domain")
// are not known here and fail with kPlatformErrNotSupported. 0 or -1.
[[nodiscard]] int ORVAUserLoginNameConvert(const std::string& login, char* buf, size_t size);
