// CacheShareImpl: a shared folder answered from the cache daemon's record;
// only the user-right and read-only-registrant queries still ask the
// platform, and the cipher key comes from the daemon.
#pragma once

#include <memory>
#include <string>

#include "sdk/cache_records.h"
#include "sdk/share_impl.h"

namespace SDK {

class CacheShareImpl : public AbstractShareImpl {
 public:
  // An invalid share (not found).
  CacheShareImpl() = default;
  explicit CacheShareImpl(CacheShareRecord record) : m_record(std::move(record)), m_found(true) {}

  std::string GetName() const override { return m_found ? m_record.name : std::string(); }
  std::string GetPath() const override { return m_found ? m_record.path : std::string(); }
  // The mount point that holds the share's path, from the mount table.
  std::string GetVolumePath() const override;
  // The share path followed by "/#recycle".
  std::string GetRecycleBinPath() const override;
  std::string GetVolPath() const override { return GetVolumePath(); }
  uint32_t GetStatus() const override { return m_found ? m_record.status : 0xffffffffu; }
  int GetAclMode() const override;
  bool IsValid() const override { return m_found; }
  bool IsSkipSmbPerm() const override { return HasStatus(kShareStatusSkipSmbPerm); }
  bool IsRecycleBinEnabled() const override { return HasStatus(kShareStatusRecycleBin); }
  bool IsRecycleBinAdminOnly() const override { return HasStatus(kShareStatusRecycleBinAdminOnly); }
  bool IsEncryptionShare() const override { return HasStatus(kShareStatusEncryption); }
  bool IsMounted() const override { return !m_found || m_record.IsMounted(); }
  bool IsStatusBit8() const override { return HasStatus(kShareStatusBit8); }
  bool IsStatusBit4000() const override { return HasStatus(kShareStatusBit4000); }
  bool IsGlusterShare() const override { return m_found && m_record.type == kShareVolumeGluster; }
  bool IsOnSataVolume() const override { return m_found && m_record.type == kShareVolumeSata; }
  bool IsUsbShare() const override { return m_found && m_record.type == kShareVolumeUsb; }
  bool IsSyncable() const override { return !m_found || m_record.IsSyncable(); }
  bool IsReadOnlyRegisteredBy(const std::string& name) const override;
  int GetUserRight(const std::string& user) const override;
  // 1 with the 64 key bytes from the daemon, -1 when the daemon fails or
  // refuses (`*key` untouched), 0 for an invalid record or a share that is
  // not an encryption share.
  int GetEncKey(std::string* key) const override;

 private:
  bool HasStatus(uint32_t bit) const { return m_found && (m_record.status & bit) != 0; }

  CacheShareRecord m_record;
  bool m_found = false;
};

// Asks the cache daemon for `name`: 0 with `*out` set, or -1.
[[nodiscard]] int OpenCacheShareImpl(const std::string& name, std::unique_ptr<AbstractShareImpl>* out);

}  // namespace SDK
