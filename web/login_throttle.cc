/*
 * Keeps failure records per account name and per address in two maps under one mutex. BeginAttempt
 * either returns a wait or counts the attempt as a failure at once; RecordSuccess erases both
 * records. The reported wait is the larger of the two tables' waits.
 */
#include "web/login_throttle.h"

#include <algorithm>

namespace web {

using std::chrono::steady_clock;

LoginThrottle::LoginThrottle(ThrottlePolicy policy, Clock clock)
    : m_policy(policy), m_clock(clock ? std::move(clock) : Clock([] { return steady_clock::now(); })) {}

steady_clock::duration LoginThrottle::Wait(const Table& table, const std::string& key, int free_failures,
                                           steady_clock::time_point now) const {
  auto found = table.find(key);
  if (found == table.end() || found->second.failures < free_failures) return steady_clock::duration::zero();
  // With free_failures 3, the third failure starts waiting. Doublings 0 gives 1 s, five failures
  // give 4 s, and nine give 64 s, which the 60 s max_wait cuts down; the cap of 20 keeps the shift
  // in range.
  const int doublings = std::min(found->second.failures - free_failures, 20);
  const auto wait = std::min<steady_clock::duration>(std::chrono::seconds(1L << doublings), m_policy.max_wait);
  const auto until = found->second.last_failure + wait;
  // The wait runs from the last failure, so only what remains of it is returned.
  return until > now ? until - now : steady_clock::duration::zero();
}

long LoginThrottle::WaitSecondsLocked(const std::string& user, const std::string& address,
                                      steady_clock::time_point now) const {
  const auto wait = std::max(Wait(m_accounts, user, m_policy.free_account_failures, now),
                             Wait(m_addresses, address, m_policy.free_address_failures, now));
  // Rounded up, so 1.2 s remaining reports 2 and a retry is never too early.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait);
  return static_cast<long>(seconds.count());
}

long LoginThrottle::WaitSeconds(const std::string& user, const std::string& address) {
  const auto now = m_clock();
  std::lock_guard<std::mutex> lock(m_mutex);
  return WaitSecondsLocked(user, address, now);
}

long LoginThrottle::BeginAttempt(const std::string& user, const std::string& address) {
  const auto now = m_clock();
  std::lock_guard<std::mutex> lock(m_mutex);
  const long wait = WaitSecondsLocked(user, address, now);
  if (wait == 0) {
    Count(&m_accounts, user, now);
    Count(&m_addresses, address, now);
  }
  return wait;
}

void LoginThrottle::Count(Table* table, const std::string& key, steady_clock::time_point now) {
  // Records idle for forget_after are dropped on every count. If the table is still full and the
  // key is new, the record with the oldest failure goes, so the size stays at capacity.
  std::erase_if(*table, [&](const auto& item) { return now - item.second.last_failure >= m_policy.forget_after; });
  if (table->size() >= m_policy.capacity && table->find(key) == table->end()) {
    auto oldest = std::min_element(table->begin(), table->end(), [](const auto& a, const auto& b) {
      return a.second.last_failure < b.second.last_failure;
    });
    table->erase(oldest);
  }
  Record& record = (*table)[key];
  ++record.failures;
  record.last_failure = now;
}

void LoginThrottle::RecordFailure(const std::string& user, const std::string& address) {
  const auto now = m_clock();
  std::lock_guard<std::mutex> lock(m_mutex);
  Count(&m_accounts, user, now);
  Count(&m_addresses, address, now);
}

void LoginThrottle::RecordSuccess(const std::string& user, const std::string& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_accounts.erase(user);
  m_addresses.erase(address);
}

}  // namespace web
