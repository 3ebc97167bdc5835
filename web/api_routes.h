// The JSON API of the web page: log-in and log-out, the views a user sees,
// a folder's children, a node's history, and starting and watching a
// restore. Every error answers {"error": "..."}.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

#include "web/login_throttle.h"
#include "web/restore_runner.h"
#include "web/session_store.h"

namespace web {

inline constexpr char kSessionCookie[] = "vesk_session";
inline constexpr char kCsrfHeader[] = "X-CSRF-Token";

class ApiRoutes {
 public:
  // `is_tls` marks the session cookie Secure.
  ApiRoutes(std::chrono::seconds session_idle, bool is_tls, std::string restore_tool);

  // Registers every /api route on `server`.
  void Register(httplib::Server& server);

 private:
  using SessionHandler = void (ApiRoutes::*)(const httplib::Request&, httplib::Response&, const Session&);
  // Wraps `handler` so that it runs only with a live session (401 otherwise)
  // and, when `changes_state`, a matching CSRF token (403 otherwise).
  httplib::Server::Handler WithSession(SessionHandler handler, bool changes_state);

  void Login(const httplib::Request& req, httplib::Response& res);
  void Logout(const httplib::Request& req, httplib::Response& res, const Session& session);
  void Views(const httplib::Request& req, httplib::Response& res, const Session& session);
  void Children(const httplib::Request& req, httplib::Response& res, const Session& session);
  void Versions(const httplib::Request& req, httplib::Response& res, const Session& session);
  void StartRestore(const httplib::Request& req, httplib::Response& res, const Session& session);
  void RestoreState(const httplib::Request& req, httplib::Response& res, const Session& session);

  std::string CookieHeader(const std::string& token, bool clear) const;

  bool m_is_tls;
  SessionStore m_sessions;
  LoginThrottle m_throttle;
  RestoreRunner m_restore;
};

// The value of cookie `name` in the request's Cookie headers; empty when absent.
[[nodiscard]] std::string RequestCookie(const httplib::Request& req, const std::string& name);

}  // namespace web
