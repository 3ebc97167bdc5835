// The records that the cache daemon and its clients exchange, as typed
// values and as the PObject maps that travel ("name", "uid", ... keys).
#pragma once

#include <cstdint>
#include <string>

#include "messaging/pobject.h"

namespace SDK {

// Account kinds of the "type" field, as the daemon classifies accounts.
inline constexpr uint32_t kCacheUserLocal = 1;
inline constexpr uint32_t kCacheUserDomain = 2;
inline constexpr uint32_t kCacheUserLdap = 3;

// Volume kinds of a share record's "type" field.
inline constexpr uint32_t kShareVolumeOrdinary = 1;
inline constexpr uint32_t kShareVolumeUsb = 4;
inline constexpr uint32_t kShareVolumeSata = 8;
inline constexpr uint32_t kShareVolumeGluster = 64;

// Bits of a share record's "status" field.
inline constexpr uint32_t kShareStatusLocked = 0x1;  // with kShareStatusEncryption: not mounted
inline constexpr uint32_t kShareStatusEncryption = 0x2;
inline constexpr uint32_t kShareStatusBit8 = 0x8;
inline constexpr uint32_t kShareStatusRecycleBin = 0x100;
inline constexpr uint32_t kShareStatusRecycleBinAdminOnly = 0x200;
inline constexpr uint32_t kShareStatusWinAcl = 0x800;
inline constexpr uint32_t kShareStatusSkipSmbPerm = 0x1000;
inline constexpr uint32_t kShareStatusBit4000 = 0x4000;

struct CacheUserRecord {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t type = 0;
  std::string home;
  bool expired = false;
  int64_t cache_time = 0;  // seconds since the epoch when loaded

  PObject ToPObject() const;
  // Fills the record from a map that holds every key. 0 or -1.
  [[nodiscard]] static int FromPObject(const PObject& map, CacheUserRecord* out);
};

struct CacheShareRecord {
  std::string name;
  std::string path;
  uint32_t type = 0;
  uint32_t status = 0;

  // Not on USB, eSATA or Gluster, and not an encryption share.
  bool IsSyncable() const;
  bool IsEncryption() const { return (status & kShareStatusEncryption) != 0; }
  // False only for an encryption share that is locked.
  bool IsMounted() const;

  PObject ToPObject() const;
  [[nodiscard]] static int FromPObject(const PObject& map, CacheShareRecord* out);
};

// Two lower-case hex digits per byte.
std::string EncodeKeyHex(const std::string& bytes);
// The bytes of `hex`: 0, or -1 for an odd length or any character outside
// "0123456789abcdef" (upper case included); `*out` is untouched on failure.
[[nodiscard]] int DecodeKeyHex(const std::string& hex, std::string* out);

}  // namespace SDK
