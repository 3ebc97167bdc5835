// Log-in sessions of the web page: a random token in an HttpOnly cookie, a
// CSRF token for state-changing requests, and expiry after a time without
// use. Held in memory; a restart of the server ends every session.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace web {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// 32 random bytes from OpenSSL's generator as 64 hexadecimal digits; empty
// when the generator fails.
[[nodiscard]] std::string RandomToken();

// True when `a` and `b` are equal, in time that does not depend on where
// they differ.
[[nodiscard]] bool SameSecret(const std::string& a, const std::string& b);

struct Session {
  std::string user;
  std::string csrf;
};

class SessionStore {
 public:
  static constexpr size_t kSessionsPerUser = 16;

  // Sessions end after `idle_limit` without use; at most `capacity` live at
  // once, and at most kSessionsPerUser of one account (the least recently
  // used one gives way, so one account cannot log everybody else out).
  // `clock` is for tests.
  explicit SessionStore(std::chrono::seconds idle_limit, size_t capacity = 1024, Clock clock = nullptr);

  // A new session of `user`: its token, with the CSRF token in `*csrf`.
  // Empty when no random token could be made.
  [[nodiscard]] std::string Create(const std::string& user, std::string* csrf);
  // The session of `token`, whose idle time starts again. False when the
  // token is unknown or has expired (the session is then removed).
  [[nodiscard]] bool Use(const std::string& token, Session* out);
  // Ends the session of `token`, if any.
  void End(const std::string& token);

 private:
  struct Entry {
    Session session;
    std::chrono::steady_clock::time_point last_used;
  };
  void DropExpired(std::chrono::steady_clock::time_point now);
  // Ends the least recently used session among those for which `pick` holds.
  template <typename Pick>
  void DropLeastRecentlyUsed(Pick pick);

  std::chrono::seconds m_idle_limit;
  size_t m_capacity;
  Clock m_clock;
  std::mutex m_mutex;
  std::map<std::string, Entry> m_sessions;
};

}  // namespace web
