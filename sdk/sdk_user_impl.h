// An account answered by the platform's account calls.
#pragma once

#include <memory>

#include "platform/accounts.h"
#include "sdk/user_impl.h"

namespace SDK {

class SDKUserImpl : public AbstractUserImpl {
 public:
  // Takes the platform record; null stands for an account that was not found.
  explicit SDKUserImpl(std::unique_ptr<OrvaUser> record) : m_record(std::move(record)) {}

  bool IsValid() const override { return m_record != nullptr; }
  std::string GetName() const override { return m_record ? m_record->name : std::string(); }
  // Asks the platform under sdk_mutex; an account whose expiry cannot be
  // read counts as expired.
  bool IsExpired() const override;
  uid_t GetUid() const override { return m_record ? m_record->uid : 0; }
  gid_t GetGid() const override { return m_record ? m_record->gid : 0; }
  std::string GetHomePath() const override { return m_record ? m_record->home : std::string(); }

 private:
  std::unique_ptr<OrvaUser> m_record;
};

}  // namespace SDK
