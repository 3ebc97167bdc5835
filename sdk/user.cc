/*
 * Opens an account into a User handle, through the package's cache opener or the platform's
 * account lookup, and forwards queries to the one implementation it then holds. Both Open paths
 * clear the old implementation first and end in Adopt, which keeps a new one only when it reports
 * itself valid, so a failed open always leaves the handle empty.
 */
#include "sdk/user.h"

#include <unistd.h>

#include "fsutil/logger.h"
#include "platform/accounts.h"
#include "platform/platform_error.h"
#include "sdk/cache_openers.h"
#include "sdk/reentrant_mutex.h"
#include "sdk/sdk_user_impl.h"

namespace SDK {

int User::Adopt(std::unique_ptr<AbstractUserImpl> impl) {
  // A null pointer or an implementation that reports no account is refused, so m_impl never holds
  // an invalid one.
  if (!impl || !impl->IsValid()) return -1;
  m_impl = std::move(impl);
  return 0;
}

int User::Open(const std::string& name, int use_cache) {
  m_impl.reset();
  std::unique_ptr<AbstractUserImpl> impl;
  if (use_cache != 0) {
    if (const int rc = OpenCacheUser(name, &impl); rc != 0) {
      TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): Failed to get cache user: %s, rc=%d\n", name.c_str(), rc);
      return -1;
    }
    return Adopt(std::move(impl));
  }
  std::unique_ptr<OrvaUser> record;
  {
    SdkLock lock;
    // A failed lookup is only logged: the empty record still goes to SDKUserImpl, and Adopt's
    // validity check decides the result.
    if (ORVAUserGet(name, &record) != 0) {
      TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): ORVAUserGet(%s): %d\n", name.c_str(), QLIBCErrGet());
    }
  }
  return Adopt(std::make_unique<SDKUserImpl>(std::move(record)));
}

int User::OpenByUid(uid_t uid) {
  m_impl.reset();
  std::unique_ptr<OrvaUser> record;
  {
    SdkLock lock;
    if (ORVAUserGetByUID(uid, &record) != 0) {
      TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): ORVAUserGetByUID(%u): %d\n", static_cast<unsigned>(uid),
                 QLIBCErrGet());
    }
  }
  return Adopt(std::make_unique<SDKUserImpl>(std::move(record)));
}

std::string User::GetName() const { return m_impl ? m_impl->GetName() : std::string(); }
bool User::IsExpired() const { return m_impl && m_impl->IsExpired(); }
uid_t User::GetUid() const { return m_impl ? m_impl->GetUid() : 0; }
gid_t User::GetGid() const { return m_impl ? m_impl->GetGid() : 0; }
std::string User::GetHomePath() const { return m_impl ? m_impl->GetHomePath() : std::string(); }

bool User::IsAdmin() const {
  if (!m_impl) return false;
  SdkLock lock;
  // Only a return of exactly 1 counts as membership; any other value, an error included, gives
  // false.
  return QLIBGroupIsAdminGroupMemByUid(m_impl->GetUid()) == 1;
}

bool User::HomeExists() const {
  const std::string home = GetHomePath();
  return !home.empty() && access(home.c_str(), F_OK) == 0;
}

}  // namespace SDK
