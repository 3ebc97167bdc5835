// The cache daemon's caches (namespace ZMXCache): local, domain and LDAP
// accounts and groups, and shares, behind one object that serialises access.
// Entries are loaded from the platform on first use and again once stale.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/cache_records.h"

namespace ZMXCache {

// Seconds since the epoch; injected so that tests can move time.
using Clock = std::function<int64_t()>;
Clock SystemClock();

// An entry older than this many seconds is loaded again.
inline constexpr int64_t kStaleSeconds = 43200;

struct GroupRecord {
  std::string name;
  uint32_t gid = 0;
  uint32_t type = 0;
  std::vector<std::string> members;
  int64_t cache_time = 0;
};

// Records keyed by name.
template <class Record>
class Cache {
 public:
  const Record* Find(const std::string& name) const {
    auto found = m_entries.find(name);
    return found == m_entries.end() ? nullptr : &found->second;
  }
  void Store(const Record& record) { m_entries[record.name] = record; }
  void Erase(const std::string& name) { m_entries.erase(name); }
  void Clear() { m_entries.clear(); }
  size_t size() const { return m_entries.size(); }

 private:
  std::map<std::string, Record> m_entries;
};

// Accounts and groups of one kind. Not synchronised: CacheSet holds the lock.
class UserGroupCache {
 public:
  using UserCache = Cache<SDK::CacheUserRecord>;
  using GroupCache = Cache<GroupRecord>;

  explicit UserGroupCache(Clock clock) : m_clock(std::move(clock)) {}
  virtual ~UserGroupCache() = default;

  // The entry for `name`, loaded when missing, older than kStaleSeconds, or
  // (users) expired. 0 with `*out` set, or -1 when it cannot be loaded.
  [[nodiscard]] int GetUser(const std::string& name, SDK::CacheUserRecord* out);
  [[nodiscard]] int GetGroup(const std::string& name, GroupRecord* out);
  // Drops every entry; they load again on demand. 0.
  [[nodiscard]] virtual int Reload();

 protected:
  // Read one entry from the platform and stamp it with the clock. 0 or -1.
  [[nodiscard]] virtual int LoadUser(const std::string& name, SDK::CacheUserRecord* out) = 0;
  [[nodiscard]] virtual int LoadGroup(const std::string& name, GroupRecord* out) = 0;

  Clock m_clock;
  UserCache m_users;
  GroupCache m_groups;
};

// Local accounts and groups from the platform's account store.
class LocalCache : public UserGroupCache {
 public:
  using UserGroupCache::UserGroupCache;

 protected:
  int LoadUser(const std::string& name, SDK::CacheUserRecord* out) override;
  int LoadGroup(const std::string& name, GroupRecord* out) override;
};

// Directory accounts. This system has no directory service, so these stay
// empty ("disabled") and every lookup misses.
class DirectoryCache : public UserGroupCache {
 public:
  DirectoryCache(Clock clock, const char* disabled_message)
      : UserGroupCache(std::move(clock)), m_disabled_message(disabled_message) {}
  int Reload() override;

 protected:
  int LoadUser(const std::string&, SDK::CacheUserRecord*) override { return -1; }
  int LoadGroup(const std::string&, GroupRecord*) override { return -1; }

 private:
  const char* m_disabled_message;
};

class DomainCache : public DirectoryCache {
 public:
  explicit DomainCache(Clock clock)
      : DirectoryCache(std::move(clock), "[INFO] zmxcache-domain(%d): Domain is disabled\n") {}
};

class LDAPCache : public DirectoryCache {
 public:
  explicit LDAPCache(Clock clock) : DirectoryCache(std::move(clock), "[INFO] zmxcache-ldap(%d): LDAP is disabled\n") {}
};

// Reads shares from the platform.
class ShareAgent {
 public:
  virtual ~ShareAgent() = default;
  // Names of every local share, in the platform's order. 0 or -1.
  [[nodiscard]] virtual int ListShares(std::vector<std::string>* names);
  // One share as a record: volume kind from its path, status word from its
  // flags. 0 or -1.
  [[nodiscard]] virtual int LoadShare(const std::string& name, SDK::CacheShareRecord* out);
};

// Shares that take part in synchronisation or are encrypted; USB, eSATA and
// Gluster shares without encryption are not kept.
class ShareCache {
 public:
  explicit ShareCache(ShareAgent* agent) : m_agent(agent) {}
  // Lists and loads every share again. 0, or -1 when they cannot be listed.
  [[nodiscard]] int Reload();
  // The cached share, loaded on a miss. 0 or -1.
  [[nodiscard]] int Get(const std::string& name, SDK::CacheShareRecord* out);
  std::vector<std::string> Names() const;

 private:
  // Loads `name` and keeps it when it qualifies. 0, or -1 (also when ignored).
  int Load(const std::string& name, SDK::CacheShareRecord* out);

  ShareAgent* m_agent;
  std::map<std::string, SDK::CacheShareRecord> m_shares;
};

// The four caches behind one lock.
class CacheSet {
 public:
  explicit CacheSet(Clock clock = SystemClock(), std::unique_ptr<ShareAgent> agent = std::make_unique<ShareAgent>());

  // Local accounts first, then LDAP, then domain. 0 or -1.
  [[nodiscard]] int GetUser(const std::string& name, SDK::CacheUserRecord* out);
  [[nodiscard]] int GetShare(const std::string& name, SDK::CacheShareRecord* out);
  // The 64 key bytes of a cached encryption share. 0 or -1.
  [[nodiscard]] int GetShareKey(const std::string& name, std::string* key);
  std::vector<std::string> ListShareNames();
  // Reloads local, LDAP, domain and share caches in turn; -1 when any failed.
  [[nodiscard]] int ReloadAll();

 private:
  std::mutex m_lock;
  std::unique_ptr<ShareAgent> m_agent;
  LocalCache m_local;
  DomainCache m_domain;
  LDAPCache m_ldap;
  ShareCache m_shares;
};

}  // namespace ZMXCache
