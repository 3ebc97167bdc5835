// CacheUserImpl: an account answered from the cache daemon's record.
#pragma once

#include <memory>
#include <string>

#include "sdk/cache_records.h"
#include "sdk/user_impl.h"

namespace SDK {

class CacheUserImpl : public AbstractUserImpl {
 public:
  // An invalid account (not found).
  CacheUserImpl() = default;
  explicit CacheUserImpl(CacheUserRecord record) : m_record(std::move(record)), m_found(true) {}

  bool IsValid() const override { return m_found; }
  std::string GetName() const override { return m_record.name; }
  bool IsExpired() const override { return m_record.expired; }
  uid_t GetUid() const override { return m_record.uid; }
  gid_t GetGid() const override { return m_record.gid; }
  std::string GetHomePath() const override { return m_record.home; }

 private:
  CacheUserRecord m_record;
  bool m_found = false;
};

// Asks the cache daemon for `name`: 0 with `*out` set, or -1.
[[nodiscard]] int OpenCacheUserImpl(const std::string& name, std::unique_ptr<AbstractUserImpl>* out);

}  // namespace SDK
