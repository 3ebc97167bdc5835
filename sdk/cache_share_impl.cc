// The cache-backed share: status bits and volume kind come from the daemon's
// record; user rights and registrants are asked of the platform.
#include "sdk/cache_share_impl.h"

#include "fsutil/logger.h"
#include "platform/platform_error.h"
#include "platform/shares.h"
#include "sdk/cache_client.h"
#include "sdk/cache_openers.h"
#include "sdk/cache_user_impl.h"
#include "sdk/fs_property.h"
#include "sdk/reentrant_mutex.h"

namespace SDK {

std::string CacheShareImpl::GetVolumePath() const {
  FileSystemProperty property;
  // Empty for an invalid share or when the file-system lookup of the share path fails.
  if (!m_found || GetFileSystemProperty(m_record.path, &property) != 0) return std::string();
  return property.mount_point;
}

std::string CacheShareImpl::GetRecycleBinPath() const {
  if (!m_found) return std::string();
  // The platform writes the bin path into this fixed 256-byte buffer under the SDK lock; any
  // failure is logged and gives an empty string.
  char buffer[256];
  SdkLock lock;
  if (ORVAShareBinPathGet(m_record.path, buffer, sizeof(buffer)) != 0) {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): ORVAShareBinPathGet(%s): Error code %d\n",
               m_record.path.c_str(), QLIBCErrGet());
    return std::string();
  }
  return buffer;
}

int CacheShareImpl::GetAclMode() const {
  if (!m_found) return -1;
  // -1 for an invalid share; otherwise 5 with the Windows-ACL status bit set and 4 without it.
  return HasStatus(kShareStatusWinAcl) ? 5 : 4;
}

bool CacheShareImpl::IsReadOnlyRegisteredBy(const std::string& name) const {
  if (!m_found) return false;
  SdkLock lock;
  // Only a platform answer of exactly 1 counts; 0 and error codes both give false.
  return ORVAShareAttrReadOnlyIsRegBy(m_record.name, name) == 1;
}

int CacheShareImpl::GetUserRight(const std::string& user) const {
  // Every failure (an invalid share, a failed share lookup or a negative right) collapses to
  // kShareRightNoAccess, and the platform failures are logged.
  if (!m_found) return kShareRightNoAccess;
  SdkLock lock;
  std::unique_ptr<OrvaShare> share;
  if (ORVAShareGet(m_record.name, &share) != 0) {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): ORVAShareGet(%s): err=[0x%04X]\n", m_record.name.c_str(),
               QLIBCErrGet());
    return kShareRightNoAccess;
  }
  const int right = QLIBShareUserRightGet(user, share.get());
  if (right < 0) {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): QLIBShareUserRightGet(%s, %s): err=[0x%04X]\n",
               user.c_str(), m_record.name.c_str(), QLIBCErrGet());
    return kShareRightNoAccess;
  }
  return right;
}

int CacheShareImpl::GetEncKey(std::string* key) const {
  if (!m_found || !IsEncryptionShare()) return 0;
  // Maps the daemon's 0 to 1 and anything else to -1, which leaves 0 for the no-key cases above.
  return CacheClient::Instance().GetShareUniqueKey(m_record.name, key) == 0 ? 1 : -1;
}

int OpenCacheShareImpl(const std::string& name, std::unique_ptr<AbstractShareImpl>* out) {
  CacheShareRecord record;
  if (CacheClient::Instance().GetShare(name, &record) != 0) return -1;
  *out = std::make_unique<CacheShareImpl>(std::move(record));
  return 0;
}


}  // namespace SDK
