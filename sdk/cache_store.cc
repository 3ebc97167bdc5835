// Loading and expiry of the daemon's caches. Platform calls run under the
// SDK lock, like every other platform call of the package.
#include "sdk/cache_store.h"

#include <openssl/crypto.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "common/platform_path.h"
#include "fsutil/logger.h"
#include "platform/accounts.h"
#include "platform/platform_error.h"
#include "platform/share_key.h"
#include "platform/shares.h"
#include "sdk/platform_wrappers.h"
#include "sdk/reentrant_mutex.h"

namespace ZMXCache {
namespace {

constexpr const char* kLog = "zmxcache_debug";

uint32_t VolumeKind(const OrvaShare& share) {
  if (share.gluster) return SDK::kShareVolumeGluster;
  // rfind with position 0 is a prefix test: "/volumeUSB1/a" is USB and "/volume1/photo" is
  // ordinary; the Gluster flag wins over any path.
  if (share.path.rfind("/volumeUSB", 0) == 0) return SDK::kShareVolumeUsb;
  if (share.path.rfind("/volumeSATA", 0) == 0) return SDK::kShareVolumeSata;
  return SDK::kShareVolumeOrdinary;
}

uint32_t StatusWord(const OrvaShare& share) {
  // Only bits 0x8 and 0x4000 carry over from the platform's raw status; every other bit is rebuilt
  // from the share's flags.
  uint32_t status = share.status & (SDK::kShareStatusBit8 | SDK::kShareStatusBit4000);
  if (share.is_encryption) status |= SDK::kShareStatusEncryption;
  // Locked is set only for an encryption share that is not mounted, the one case
  // CacheShareRecord::IsMounted reports as false; for example, an encrypted, unmounted share with
  // its recycle bin on gives 0x2 | 0x1 | 0x100 = 0x103.
  if (share.is_encryption && !share.is_mounted) status |= SDK::kShareStatusLocked;
  if (share.recycle_bin) status |= SDK::kShareStatusRecycleBin;
  if (share.recycle_bin_admin_only) status |= SDK::kShareStatusRecycleBinAdminOnly;
  if (share.win_acl) status |= SDK::kShareStatusWinAcl;
  if (share.skip_smb_perm) status |= SDK::kShareStatusSkipSmbPerm;
  return status;
}

}  // namespace

Clock SystemClock() {
  return [] { return static_cast<int64_t>(std::time(nullptr)); };
}

int UserGroupCache::GetUser(const std::string& name, SDK::CacheUserRecord* out) {
  const SDK::CacheUserRecord* cached = m_users.Find(name);
  // An entry is served while its age stays within kStaleSeconds: one stamped 1000 is served at
  // 44200 (age 43200) and reloaded at 44201; an expired account is reloaded at every lookup.
  if (cached != nullptr && m_clock() - cached->cache_time <= kStaleSeconds && !cached->expired) {
    *out = *cached;
    return 0;
  }
  SDK::CacheUserRecord loaded;
  if (LoadUser(name, &loaded) != 0) {
    m_users.Erase(name);  // gone from the platform: forget it
    return -1;
  }
  m_users.Store(loaded);
  *out = loaded;
  return 0;
}

int UserGroupCache::GetGroup(const std::string& name, GroupRecord* out) {
  const GroupRecord* cached = m_groups.Find(name);
  // Same age rule as accounts, with no expiry flag for groups.
  if (cached != nullptr && m_clock() - cached->cache_time <= kStaleSeconds) {
    *out = *cached;
    return 0;
  }
  GroupRecord loaded;
  if (LoadGroup(name, &loaded) != 0) {
    m_groups.Erase(name);
    return -1;
  }
  m_groups.Store(loaded);
  *out = loaded;
  return 0;
}

int UserGroupCache::Reload() {
  // Nothing is read from the platform here; entries reload lazily on the next lookup, so this
  // cannot fail.
  m_users.Clear();
  m_groups.Clear();
  return 0;
}

int LocalCache::LoadUser(const std::string& name, SDK::CacheUserRecord* out) {
  std::unique_ptr<OrvaUser> user;
  SDK::SdkLock lock;
  if (ORVAUserGet(name, &user) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ug(%d): Failed to get user: %s, err=[0x%4X]\n", name.c_str(), QLIBCErrGet());
    return -1;
  }
  out->name = user->name;
  out->uid = user->uid;
  out->gid = user->gid;
  // Every account loaded here is classed local, and the stamp below comes from the injected clock
  // so that tests can age it.
  out->type = SDK::kCacheUserLocal;
  out->home = user->home;
  out->expired = SDK::IsUserExpired(user->name);
  out->cache_time = m_clock();
  return 0;
}

int LocalCache::LoadGroup(const std::string& name, GroupRecord* out) {
  std::unique_ptr<OrvaGroup> group;
  SDK::SdkLock lock;
  if (ORVAGroupGet(name, &group) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ug(%d): Failed to load members of group: %s\n", name.c_str());
    return -1;
  }
  out->name = group->name;
  out->gid = group->gid;
  out->type = SDK::kCacheUserLocal;
  out->members = group->members;
  out->cache_time = m_clock();
  return 0;
}

int DirectoryCache::Reload() {
  // The disabled notice is logged at every reload; the caches stay empty because both loaders
  // return -1 and nothing is ever stored.
  TESS_INFO(kLog, m_disabled_message);
  return UserGroupCache::Reload();
}

int ShareAgent::ListShares(std::vector<std::string>* names) {
  // The platform lists its shares from its share configuration.
  std::ifstream in(PlatformPath("/etc/orva/shares.conf"));
  if (!in) return -1;
  // The whole file is read and parsed before `names` is cleared, so an unreadable or unparsable
  // file returns -1 and leaves `names` as it was.
  std::stringstream text;
  text << in.rdbuf();
  std::vector<OrvaShare> shares;
  if (ParseSharesConf(text.str(), &shares) != 0) return -1;
  names->clear();
  for (const OrvaShare& share : shares) names->push_back(share.name);
  return 0;
}

int ShareAgent::LoadShare(const std::string& name, SDK::CacheShareRecord* out) {
  std::unique_ptr<OrvaShare> share;
  SDK::SdkLock lock;
  if (ORVAShareGet(name, &share) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): Failed to get share: %s, err=[0x%4X]\n", name.c_str(), QLIBCErrGet());
    return -1;
  }
  out->name = share->name;
  out->path = share->path;
  out->type = VolumeKind(*share);
  out->status = StatusWord(*share);
  return 0;
}

int ShareCache::Load(const std::string& name, SDK::CacheShareRecord* out) {
  SDK::CacheShareRecord record;
  if (m_agent->LoadShare(name, &record) != 0) return -1;
  // IsSyncable is already false for encryption shares, so this drops only unencrypted USB, eSATA
  // and Gluster shares; an ignored share is not stored, and every Get for it asks the platform
  // again.
  if (!record.IsSyncable() && !record.IsEncryption()) {
    TESS_INFO(kLog, "[INFO] zmxcache(%d): Ignore new share: %s\n", name.c_str());
    return -1;
  }
  m_shares[name] = record;
  *out = record;
  return 0;
}

int ShareCache::Reload() {
  std::vector<std::string> names;
  // The listing comes first, so a failed listing leaves the old map in place; only a successful
  // one clears it, which drops shares the platform no longer has.
  if (m_agent->ListShares(&names) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): Fail to enumerate local shares\n");
    return -1;
  }
  m_shares.clear();
  for (const std::string& name : names) {
    SDK::CacheShareRecord record;
    (void)Load(name, &record);  // a share that fails or is ignored is simply not cached
  }
  return 0;
}

int ShareCache::Get(const std::string& name, SDK::CacheShareRecord* out) {
  // Share entries have no age limit: once cached, they are served until the next Reload.
  auto found = m_shares.find(name);
  if (found != m_shares.end()) {
    *out = found->second;
    return 0;
  }
  return Load(name, out);
}

std::vector<std::string> ShareCache::Names() const {
  std::vector<std::string> names;
  // std::map yields names in sorted order, not the platform's order.
  for (const auto& entry : m_shares) names.push_back(entry.first);
  return names;
}

CacheSet::CacheSet(Clock clock, std::unique_ptr<ShareAgent> agent)
    : m_agent(std::move(agent)), m_local(clock), m_domain(clock), m_ldap(clock), m_shares(m_agent.get()) {}

int CacheSet::GetUser(const std::string& name, SDK::CacheUserRecord* out) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_local.GetUser(name, out) == 0) return 0;
  if (m_ldap.GetUser(name, out) == 0) return 0;
  // The directory caches never hold entries, so a name missing locally ends with the domain
  // cache's -1.
  return m_domain.GetUser(name, out);
}

int CacheSet::GetShare(const std::string& name, SDK::CacheShareRecord* out) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_shares.Get(name, out);
}

int CacheSet::GetShareKey(const std::string& name, std::string* key) {
  std::lock_guard<std::mutex> lock(m_lock);
  SDK::CacheShareRecord record;
  // A key is read only for a share that the cache holds and marks as encrypted; any other name
  // gives -1.
  if (m_shares.Get(name, &record) != 0 || !record.IsEncryption()) return -1;
  unsigned char buffer[kShareKeySize];
  SDK::SdkLock sdk_lock;
  if (ORVAShareEncDefaultKeyFileRead(record.name, buffer, sizeof(buffer)) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): ORVAShareEncDefaultKeyFileRead(%s) failed, err=[0x%4X]\n",
               record.name.c_str(), QLIBCErrGet());
    return -1;
  }
  key->assign(reinterpret_cast<const char*>(buffer), sizeof(buffer));
  // Wipes the stack copy once the bytes are in `*key`.
  OPENSSL_cleanse(buffer, sizeof(buffer));
  return 0;
}

std::vector<std::string> CacheSet::ListShareNames() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_shares.Names();
}

int CacheSet::ReloadAll() {
  std::lock_guard<std::mutex> lock(m_lock);
  int rc = 0;
  // Each cache reloads even when an earlier one failed; any failure makes the result -1.
  if (m_local.Reload() != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): Failed to reload local cache\n");
    rc = -1;
  }
  if (m_ldap.Reload() != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): Failed to reload ldap cache\n");
    rc = -1;
  }
  if (m_domain.Reload() != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): Failed to reload domain cache\n");
    rc = -1;
  }
  if (m_shares.Reload() != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): Failed to reload share cache\n");
    rc = -1;
  }
  return rc;
}

}  // namespace ZMXCache
