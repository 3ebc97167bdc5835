// The interface of a shared folder behind an SDK::Share handle. One
// implementation asks the platform (SDKShareImpl), another answers from the
// package's account-and-share cache.
#pragma once

#include <cstdint>
#include <string>

namespace SDK {

class AbstractShareImpl {
 public:
  virtual ~AbstractShareImpl() = default;
  // Share name and path, or empty strings when invalid.
  virtual std::string GetName() const = 0;
  virtual std::string GetPath() const = 0;
  // Mount point of the volume that holds the share, or an empty string.
  virtual std::string GetVolumePath() const = 0;
  // The share's recycle-bin folder, or an empty string.
  virtual std::string GetRecycleBinPath() const = 0;
  // The same as GetVolumePath.
  virtual std::string GetVolPath() const = 0;
  // The share's status word, all ones when invalid.
  virtual uint32_t GetStatus() const = 0;
  // -1 invalid; 5 when the share uses Windows ACLs, else 4.
  virtual int GetAclMode() const = 0;
  virtual bool IsValid() const = 0;
  virtual bool IsSkipSmbPerm() const = 0;
  virtual bool IsRecycleBinEnabled() const = 0;
  virtual bool IsRecycleBinAdminOnly() const = 0;
  virtual bool IsEncryptionShare() const = 0;
  // False only while an encrypted share is locked.
  virtual bool IsMounted() const = 0;
  // Status bits 0x8 and 0x4000.
  virtual bool IsStatusBit8() const = 0;
  virtual bool IsStatusBit4000() const = 0;
  virtual bool IsGlusterShare() const = 0;
  // Path begins with "/volumeSATA".
  virtual bool IsOnSataVolume() const = 0;
  // Path equals its volume path and begins with "/volumeUSB".
  virtual bool IsUsbShare() const = 0;
  // Not on USB, SATA or gluster, and not an encryption share.
  virtual bool IsSyncable() const = 0;
  // Whether `name` registered the share read-only.
  virtual bool IsReadOnlyRegisteredBy(const std::string& name) const = 0;
  // The platform's right code of `user` on the share; 4 on any failure.
  virtual int GetUserRight(const std::string& user) const = 0;
  // The share's default cipher key into `*key`: 1 with 64 bytes, -1 on a
  // failed read (then `*key` is emptied, for platform-backed shares), 0 for
  // an invalid record or a share that is not an encryption share (`*key`
  // untouched).
  virtual int GetEncKey(std::string* key) const = 0;
};

}  // namespace SDK
