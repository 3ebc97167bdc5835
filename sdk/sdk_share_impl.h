// A shared folder answered by the platform's share calls, each under
// sdk_mutex.
#pragma once

#include <memory>

#include "platform/shares.h"
#include "sdk/share_impl.h"

namespace SDK {

class SDKShareImpl : public AbstractShareImpl {
 public:
  // Takes the platform record; null stands for a share that was not found.
  explicit SDKShareImpl(std::unique_ptr<OrvaShare> record) : m_record(std::move(record)) {}

  std::string GetName() const override;
  std::string GetPath() const override;
  std::string GetVolumePath() const override;
  std::string GetRecycleBinPath() const override;
  std::string GetVolPath() const override { return GetVolumePath(); }
  uint32_t GetStatus() const override;
  int GetAclMode() const override;
  bool IsValid() const override { return m_record != nullptr; }
  bool IsSkipSmbPerm() const override;
  bool IsRecycleBinEnabled() const override;
  bool IsRecycleBinAdminOnly() const override;
  bool IsEncryptionShare() const override;
  bool IsMounted() const override;
  bool IsStatusBit8() const override;
  bool IsStatusBit4000() const override;
  bool IsGlusterShare() const override;
  bool IsOnSataVolume() const override;
  bool IsUsbShare() const override;
  bool IsSyncable() const override;
  bool IsReadOnlyRegisteredBy(const std::string& name) const override;
  int GetUserRight(const std::string& user) const override;
  int GetEncKey(std::string* key) const override;

 private:
  std::unique_ptr<OrvaShare> m_record;
};

}  // namespace SDK
