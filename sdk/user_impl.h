// The interface of an account behind an SDK::User handle. One implementation
// asks the platform (SDKUserImpl), another answers from the package's
// account-and-share cache.
#pragma once

#include <sys/types.h>

#include <string>

namespace SDK {

class AbstractUserImpl {
 public:
  virtual ~AbstractUserImpl() = default;
  // Whether the account was found.
  virtual bool IsValid() const = 0;
  // The account name, or an empty string when invalid.
  virtual std::string GetName() const = 0;
  // Whether the account has expired (false when invalid).
  virtual bool IsExpired() const = 0;
  // Uid and primary gid, 0 when invalid.
  virtual uid_t GetUid() const = 0;
  virtual gid_t GetGid() const = 0;
  // The home folder, or an empty string.
  virtual std::string GetHomePath() const = 0;
};

}  // namespace SDK
