// Slows down password guessing: after a few failed log-ins of one account,
// or from one address, further attempts wait, twice as long after each new
// failure up to a ceiling. A success clears the account and the address.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "web/session_store.h"

namespace web {

struct ThrottlePolicy {
  int free_account_failures = 3;   // failures of one account before waiting starts
  int free_address_failures = 10;  // failures from one address before waiting starts
  std::chrono::seconds max_wait{60};
  std::chrono::seconds forget_after{900};  // a record without failures this long is dropped
  size_t capacity = 4096;                  // records kept per kind
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottlePolicy policy = {}, Clock clock = nullptr);

  // Seconds (rounded up) before `user` from `address` may try again; 0 now.
  [[nodiscard]] long WaitSeconds(const std::string& user, const std::string& address);
  // WaitSeconds, and when that is 0 the attempt counts as a failure at once,
  // so that attempts made in parallel cannot all pass before any has failed;
  // RecordSuccess takes it back.
  [[nodiscard]] long BeginAttempt(const std::string& user, const std::string& address);
  void RecordFailure(const std::string& user, const std::string& address);
  void RecordSuccess(const std::string& user, const std::string& address);

 private:
  struct Record {
    int failures = 0;
    std::chrono::steady_clock::time_point last_failure;
  };
  using Table = std::map<std::string, Record>;
  std::chrono::steady_clock::duration Wait(const Table& table, const std::string& key, int free_failures,
                                           std::chrono::steady_clock::time_point now) const;
  long WaitSecondsLocked(const std::string& user, const std::string& address,
                         std::chrono::steady_clock::time_point now) const;
  void Count(Table* table, const std::string& key, std::chrono::steady_clock::time_point now);

  ThrottlePolicy m_policy;
  Clock m_clock;
  std::mutex m_mutex;
  Table m_accounts;
  Table m_addresses;
};

}  // namespace web
