/*
 * Keeps log-in sessions in a map from random hex token to session, guarded by one mutex and aged
 * by an injectable clock. Create first drops expired entries. It then makes room by removing the
 * least recently used session of the same user and, if the store is still full, the least recently
 * used one overall, before inserting. Use restarts the idle time or removes an expired entry, and
 * End removes an entry outright.
 */
#include "web/session_store.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "fsutil/string_util.h"

namespace web {

std::string RandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  // The 32 random bytes become 64 hex characters, the length the tests check.
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Two empty strings never match, so a missing secret cannot equal another missing one. The sizes
  // are compared first because CRYPTO_memcmp compares a fixed length.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SessionStore::SessionStore(std::chrono::seconds idle_limit, size_t capacity, Clock clock)
    : m_idle_limit(idle_limit),
      m_capacity(std::max<size_t>(capacity, 1)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::string SessionStore::Create(const std::string& user, std::string* csrf) {
  std::string token = RandomToken();
  std::string csrf_token = RandomToken();
  // Both tokens are drawn before the lock is taken, so a generator failure returns without
  // touching the store.
  if (token.empty() || csrf_token.empty()) return "";
  const auto now = m_clock();
  std::lock_guard<std::mutex> lock(m_mutex);
  DropExpired(now);
  const auto of_user = [&](const auto& item) { return item.second.session.user == user; };
  // With kSessionsPerUser at 16, a user's 17th session removes that user's oldest one and leaves
  // other accounts alone.
  if (static_cast<size_t>(std::count_if(m_sessions.begin(), m_sessions.end(), of_user)) >= kSessionsPerUser) {
    DropLeastRecentlyUsed(of_user);
  }
  if (m_sessions.size() >= m_capacity) DropLeastRecentlyUsed([](const auto&) { return true; });
  m_sessions[token] = Entry{Session{user, csrf_token}, now};
  *csrf = std::move(csrf_token);
  return token;
}

bool SessionStore::Use(const std::string& token, Session* out) {
  const auto now = m_clock();
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_sessions.find(token);
  if (found == m_sessions.end()) return false;
  // The test is >=, so with a 30 s limit a session idle for exactly 30 s is gone, while one idle
  // for 29 s survives.
  if (now - found->second.last_used >= m_idle_limit) {
    m_sessions.erase(found);
    return false;
  }
  found->second.last_used = now;
  *out = found->second.session;
  return true;
}

void SessionStore::End(const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sessions.erase(token);
}

template <typename Pick>
void SessionStore::DropLeastRecentlyUsed(Pick pick) {
  auto oldest = m_sessions.end();
  for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
    if (pick(*it) && (oldest == m_sessions.end() || it->second.last_used < oldest->second.last_used)) oldest = it;
  }
  if (oldest != m_sessions.end()) m_sessions.erase(oldest);
}

void SessionStore::DropExpired(std::chrono::steady_clock::time_point now) {
  std::erase_if(m_sessions, [&](const auto& item) { return now - item.second.last_used >= m_idle_limit; });
}

}  // namespace web
