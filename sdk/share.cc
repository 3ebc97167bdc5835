/*
 * Share::Open builds an implementation, either cache-backed through OpenCacheShare or an
 * SDKShareImpl from ORVAShareGet, and keeps it only when it reports itself valid. Each accessor
 * then forwards to that implementation, falling back to 0, false or an empty string on an empty
 * handle. IsReplicaTarget combines two forwarded answers.
 */
#include "sdk/share.h"

#include "fsutil/logger.h"
#include "platform/platform_error.h"
#include "platform/shares.h"
#include "sdk/cache_openers.h"
#include "sdk/reentrant_mutex.h"
#include "sdk/sdk_share_impl.h"

namespace SDK {

int Share::Open(const std::string& name, int use_cache) {
  // Released first, so any failure below leaves the handle empty rather than still holding the
  // previous share.
  m_impl.reset();
  std::unique_ptr<AbstractShareImpl> impl;
  if (use_cache != 0) {
    if (const int rc = OpenCacheShare(name, &impl); rc != 0) {
      TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): Failed to get cache share: %s, rc=%d\n", name.c_str(),
                 rc);
      return -1;
    }
  } else {
    std::unique_ptr<OrvaShare> record;
    {
      // Only the platform lookup runs under the lock; the scope ends before the implementation is
      // built.
      SdkLock lock;
      // A failed lookup is only logged here; the validity check below decides whether Open fails.
      if (ORVAShareGet(name, &record) != 0) {
        TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): ORVAShareGet(%s): %d\n", name.c_str(), QLIBCErrGet());
      }
    }
    impl = std::make_unique<SDKShareImpl>(std::move(record));
  }
  // Also rejects a cache opener that reported success without giving a valid implementation; that
  // path logs nothing.
  if (!impl || !impl->IsValid()) return -1;
  m_impl = std::move(impl);
  return 0;
}

std::string Share::GetName() const { return m_impl ? m_impl->GetName() : std::string(); }
std::string Share::GetPath() const { return m_impl ? m_impl->GetPath() : std::string(); }
std::string Share::GetVolumePath() const { return m_impl ? m_impl->GetVolumePath() : std::string(); }
std::string Share::GetRecycleBinPath() const { return m_impl ? m_impl->GetRecycleBinPath() : std::string(); }
std::string Share::GetVolPath() const { return m_impl ? m_impl->GetVolPath() : std::string(); }
uint32_t Share::GetStatus() const { return m_impl ? m_impl->GetStatus() : 0; }
int Share::GetAclMode() const { return m_impl ? m_impl->GetAclMode() : 0; }
bool Share::IsSkipSmbPerm() const { return m_impl && m_impl->IsSkipSmbPerm(); }
bool Share::IsRecycleBinEnabled() const { return m_impl && m_impl->IsRecycleBinEnabled(); }
bool Share::IsRecycleBinAdminOnly() const { return m_impl && m_impl->IsRecycleBinAdminOnly(); }
bool Share::IsEncryptionShare() const { return m_impl && m_impl->IsEncryptionShare(); }
bool Share::IsMounted() const { return m_impl && m_impl->IsMounted(); }
bool Share::IsStatusBit8() const { return m_impl && m_impl->IsStatusBit8(); }
bool Share::IsStatusBit4000() const { return m_impl && m_impl->IsStatusBit4000(); }
bool Share::IsGlusterShare() const { return m_impl && m_impl->IsGlusterShare(); }
bool Share::IsOnSataVolume() const { return m_impl && m_impl->IsOnSataVolume(); }
bool Share::IsUsbShare() const { return m_impl && m_impl->IsUsbShare(); }
bool Share::IsSyncable() const { return m_impl && m_impl->IsSyncable(); }
bool Share::IsReadOnlyRegisteredBy(const std::string& name) const {
  return m_impl && m_impl->IsReadOnlyRegisteredBy(name);
}
// An empty handle gives 0 here, not the no-access code the platform implementation falls back to.
int Share::GetUserRight(const std::string& user) const { return m_impl ? m_impl->GetUserRight(user) : 0; }
int Share::GetEncKey(std::string* key) const { return m_impl ? m_impl->GetEncKey(key) : 0; }

bool Share::IsReplicaTarget() const {
  // The cheap status-bit test comes first, so the two registrant queries, each under the lock, run
  // only for shares with bit 0x4000.
  if (!IsStatusBit4000()) return false;
  return IsReadOnlyRegisteredBy(kReplicationRegistrant) || IsReadOnlyRegisteredBy(kReplicaDemoteRegistrant);
}

}  // namespace SDK
