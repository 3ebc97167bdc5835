// SDK::User: a handle on one account, answered by the platform or by the
// package's account cache. It owns at most one implementation.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "sdk/user_impl.h"

namespace SDK {

class User {
 public:
  User() = default;
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  // Releases what the handle held, then opens `name` from the cache (when
  // `use_cache` is non-zero) or the platform. Returns 0, or -1 (logged) with
  // the handle empty when the account is not found.
  [[nodiscard]] int Open(const std::string& name, int use_cache);
  // The same by uid, always from the platform.
  [[nodiscard]] int OpenByUid(uid_t uid);

  bool IsValid() const { return m_impl != nullptr; }
  // Forwarders; 0, false or an empty string on an empty handle.
  std::string GetName() const;
  bool IsExpired() const;
  uid_t GetUid() const;
  gid_t GetGid() const;
  std::string GetHomePath() const;
  // Whether the account belongs to the administrators group.
  bool IsAdmin() const;
  // Whether GetHomePath names an existing path.
  bool HomeExists() const;

 private:
  // Keeps `impl` when valid; returns 0 or -1.
  int Adopt(std::unique_ptr<AbstractUserImpl> impl);

  std::unique_ptr<AbstractUserImpl> m_impl;
};

}  // namespace SDK
