// Conversions between the cache records and their maps. A map that lacks a
// key is rejected rather than filled with zeros.
#include "sdk/cache_records.h"

#include "fsutil/string_util.h"

namespace SDK {
namespace {

// False for a non-map and for a map that lacks any one of `keys`; FromPObject relies on this so
// that every later lookup finds its key.
bool HasAll(const PObject& map, std::initializer_list<const char*> keys) {
  if (!map.IsMap()) return false;
  for (const char* key : keys) {
    if (!map.HasKey(key)) return false;
  }
  return true;
}

// Lower-case digits only: 'A' to 'F' give -1, so upper-case hex is rejected.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

PObject CacheUserRecord::ToPObject() const {
  PObject map;
  map["name"] = PObject(name);
  map["uid"] = PObject(uid);
  map["gid"] = PObject(gid);
  map["type"] = PObject(type);
  map["home"] = PObject(home);
  // The bool travels as 0 or 1 under the key "expire", the spelling FromPObject reads back.
  map["expire"] = PObject(uint64_t{expired ? 1u : 0u});
  map["cache_time"] = PObject(cache_time);
  return map;
}

int CacheUserRecord::FromPObject(const PObject& map, CacheUserRecord* out) {
  if (!HasAll(map, {"name", "uid", "gid", "type", "home", "expire", "cache_time"})) return -1;
  CacheUserRecord record;
  record.name = map["name"].AsString();
  // Narrowed to 32 bits: a stored 4294967301 (2^32 + 5) comes back as 5.
  record.uid = static_cast<uint32_t>(map["uid"].AsUInt64());
  record.gid = static_cast<uint32_t>(map["gid"].AsUInt64());
  record.type = static_cast<uint32_t>(map["type"].AsUInt64());
  record.home = map["home"].AsString();
  // Any non-zero value reads as expired, not only the 1 that ToPObject writes.
  record.expired = map["expire"].AsUInt64() != 0;
  record.cache_time = static_cast<int64_t>(map["cache_time"].AsUInt64());
  *out = record;
  return 0;
}

bool CacheShareRecord::IsSyncable() const {
  // USB, eSATA and Gluster volumes are never syncable; on any other volume, an encryption share is
  // not syncable either.
  if (type == kShareVolumeUsb || type == kShareVolumeSata || type == kShareVolumeGluster) return false;
  return !IsEncryption();
}

bool CacheShareRecord::IsMounted() const {
  const uint32_t locked = kShareStatusEncryption | kShareStatusLocked;
  // Mounted unless both bits are set: status 0x3 gives false, while 0x2 (encrypted, unlocked) and
  // 0x1 give true.
  return (status & locked) != locked;
}

PObject CacheShareRecord::ToPObject() const {
  PObject map;
  map["name"] = PObject(name);
  map["path"] = PObject(path);
  map["type"] = PObject(type);
  map["status"] = PObject(status);
  return map;
}

int CacheShareRecord::FromPObject(const PObject& map, CacheShareRecord* out) {
  if (!HasAll(map, {"name", "path", "type", "status"})) return -1;
  CacheShareRecord record;
  record.name = map["name"].AsString();
  record.path = map["path"].AsString();
  record.type = static_cast<uint32_t>(map["type"].AsUInt64());
  record.status = static_cast<uint32_t>(map["status"].AsUInt64());
  *out = record;
  return 0;
}

std::string EncodeKeyHex(const std::string& bytes) { return HexEncode(bytes); }

int DecodeKeyHex(const std::string& hex, std::string* out) {
  // An odd length cannot split into digit pairs; `*out` stays untouched here and on a bad digit,
  // because the bytes are built in a local.
  if (hex.size() % 2 != 0) return -1;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return -1;
    // The high digit goes into the top nibble: "3f" gives 3 << 4 | 15 = 0x3f.
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  *out = std::move(bytes);
  return 0;
}

}  // namespace SDK
