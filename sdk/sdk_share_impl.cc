/*
 * SDKShareImpl answers from its owned platform record: name, path and status come straight from
 * fields, the rest through platform calls taken under SdkLock. A null record makes every query
 * return its fallback without calling the platform. Several answers build on others: IsUsbShare
 * compares with GetVolumePath, IsSyncable combines four checks, and GetEncKey asks
 * IsEncryptionShare before reading the key file.
 */
#include "sdk/sdk_share_impl.h"

#include <openssl/crypto.h>

#include "fsutil/logger.h"
#include "platform/platform_error.h"
#include "platform/share_key.h"
#include "sdk/fs_property.h"
#include "sdk/reentrant_mutex.h"

namespace SDK {
namespace {

// One status flag of `share`, asked under the SDK lock: the platform's
// answer (1 set, 0 clear), or negative when there is no share or the query
// fails; a failed query is logged as "Failed to get share <what>".
int GetShareFlag(const OrvaShare* share, int (*get)(const OrvaShare*), const char* what) {
  // A null share yields -1 without taking the lock, so callers comparing with 1 get false.
  if (share == nullptr) return -1;
  SdkLock lock;
  const int rc = get(share);
  if (rc < 0) TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): Failed to get share %s\n", what);
  return rc;
}

}  // namespace

std::string SDKShareImpl::GetName() const { return m_record ? m_record->name : std::string(); }

std::string SDKShareImpl::GetPath() const { return m_record ? m_record->path : std::string(); }

std::string SDKShareImpl::GetVolumePath() const {
  if (!m_record) return std::string();
  FileSystemProperty prop;
  // The volume is the mount point of the file system holding the share path; a failed lookup gives
  // an empty string.
  if (GetFileSystemProperty(m_record->path, &prop) != 0) return std::string();
  return prop.mount_point;
}

std::string SDKShareImpl::GetRecycleBinPath() const {
  if (!m_record) return std::string();
  SdkLock lock;
  char buf[256];
  if (ORVAShareBinPathGet(m_record->path, buf, sizeof buf) != 0) {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): ORVAShareBinPathGet(%s): Error code %d\n",
               m_record->path.c_str(), QLIBCErrGet());
    return std::string();
  }
  return buf;
}

uint32_t SDKShareImpl::GetStatus() const { return m_record ? m_record->status : 0xFFFFFFFFu; }

int SDKShareImpl::GetAclMode() const {
  if (!m_record) return -1;
  SdkLock lock;
  // Only an answer of exactly 1 gives 5; 0 or a failed query gives 4.
  return QLIBShareIsWinShareGet(m_record.get()) == 1 ? 5 : 4;
}

bool SDKShareImpl::IsSkipSmbPerm() const {
  return GetShareFlag(m_record.get(), QLIBShareIsSkipSmbPermGet, "privilege status") == 1;
}

bool SDKShareImpl::IsRecycleBinEnabled() const {
  return GetShareFlag(m_record.get(), QLIBShareRecycleStatusGet, "recycle bin status") == 1;
}

bool SDKShareImpl::IsRecycleBinAdminOnly() const {
  return GetShareFlag(m_record.get(), QLIBShareRecycleAdminOnlyStatusGet, "recycle bin admin only status") == 1;
}

bool SDKShareImpl::IsEncryptionShare() const {
  return GetShareFlag(m_record.get(), QLIBShareIsEncryptionGet, "encryption status") == 1;
}

bool SDKShareImpl::IsMounted() const {
  // True only when the platform answers 0; an answer of 1, a failed query or a null record all
  // give false.
  return GetShareFlag(m_record.get(), QLIBShareIsEncryptedGet, "mount status") == 0;
}

bool SDKShareImpl::IsStatusBit8() const { return m_record && (m_record->status & 0x8) != 0; }

bool SDKShareImpl::IsStatusBit4000() const { return m_record && (m_record->status & 0x4000) != 0; }

bool SDKShareImpl::IsGlusterShare() const {
  if (!m_record) return false;
  SdkLock lock;
  return QLIBIsGlusterShare(m_record.get()) == 1;
}

// rfind with position 0 tests for a prefix, so "/volumeSATA1/s" matches.
bool SDKShareImpl::IsOnSataVolume() const { return m_record && m_record->path.rfind("/volumeSATA", 0) == 0; }

bool SDKShareImpl::IsUsbShare() const {
  if (!m_record || m_record->path.rfind("/volumeUSB", 0) != 0) return false;
  // A share counts as USB only when it is the volume itself: "/volumeUSB1/usbshare" qualifies only
  // if that path is also the mount point GetVolumePath reports.
  return m_record->path == GetVolumePath();
}

bool SDKShareImpl::IsSyncable() const {
  // The prefix checks run first; the gluster and encryption checks each take the lock.
  if (IsUsbShare() || IsOnSataVolume() || IsGlusterShare()) return false;
  return !IsEncryptionShare();
}

bool SDKShareImpl::IsReadOnlyRegisteredBy(const std::string& name) const {
  if (!m_record) return false;
  SdkLock lock;
  return ORVAShareAttrReadOnlyIsRegBy(m_record->name, name) == 1;
}

int SDKShareImpl::GetUserRight(const std::string& user) const {
  if (!m_record) return kShareRightNoAccess;
  SdkLock lock;
  const int right = QLIBShareUserRightGet(user, m_record.get());
  if (right < 0) {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): QLIBShareUserRightGet(%s, %s): Error Code %d\n",
               user.c_str(), m_record->name.c_str(), QLIBCErrGet());
    return kShareRightNoAccess;
  }
  return right;
}

int SDKShareImpl::GetEncKey(std::string* key) const {
  // Returns 0 before touching *key for null records and unencrypted shares; IsEncryptionShare
  // takes and drops the lock itself.
  if (!m_record || !IsEncryptionShare()) return 0;
  SdkLock lock;
  unsigned char buf[kShareKeySize] = {};
  if (ORVAShareEncDefaultKeyFileRead(m_record->name, buf, sizeof buf) != 0) {
    TESS_ERROR("default_component",
               "[ERROR] sdk-cpp(%d): ORVAShareEncDefaultKeyFileRead(%s) failed, Error Code %d. \n",
               m_record->name.c_str(), QLIBCErrGet());
    key->clear();
    return -1;
  }
  // assign with a length copies all kShareKeySize bytes, zero bytes included.
  key->assign(reinterpret_cast<const char*>(buf), sizeof buf);
  // Wipes the stack copy once the key is in *key.
  OPENSSL_cleanse(buf, sizeof buf);
  return 1;
}

}  // namespace SDK
