// SDK::Share: a handle on one shared folder, answered by the platform or by
// the package's share cache. It owns at most one implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/share_impl.h"

namespace SDK {

// The name under which the platform's replication registers a share it
// keeps read-only.
inline constexpr const char kReplicationRegistrant[] = "share_replica";
inline constexpr const char kReplicaDemoteRegistrant[] = "share_replica_demote";

class Share {
 public:
  Share() = default;
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // Releases what the handle held, then opens `name` from the cache (when
  // `use_cache` is non-zero) or the platform. Returns 0, or -1 (logged) with
  // the handle empty when the share is not found.
  [[nodiscard]] int Open(const std::string& name, int use_cache);

  bool IsValid() const { return m_impl != nullptr; }
  // Forwarders (see AbstractShareImpl); 0, false or an empty string on an
  // empty handle.
  std::string GetName() const;
  std::string GetPath() const;
  std::string GetVolumePath() const;
  std::string GetRecycleBinPath() const;
  std::string GetVolPath() const;
  uint32_t GetStatus() const;
  int GetAclMode() const;
  bool IsSkipSmbPerm() const;
  bool IsRecycleBinEnabled() const;
  bool IsRecycleBinAdminOnly() const;
  bool IsEncryptionShare() const;
  bool IsMounted() const;
  bool IsStatusBit8() const;
  bool IsStatusBit4000() const;
  bool IsGlusterShare() const;
  bool IsOnSataVolume() const;
  bool IsUsbShare() const;
  bool IsSyncable() const;
  bool IsReadOnlyRegisteredBy(const std::string& name) const;
  int GetUserRight(const std::string& user) const;
  int GetEncKey(std::string* key) const;
  // A share with status bit 0x4000 that the replication (or its demotion)
  // registered read-only.
  bool IsReplicaTarget() const;

 private:
  std::unique_ptr<AbstractShareImpl> m_impl;
};

}  // namespace SDK
