/*
 * Implements the web page's JSON API on an httplib server. Register binds each route, and every
 * route except log-in goes through WithSession. WithSession checks the session cookie and that the
 * account still exists and has not expired, and on state-changing routes it checks the CSRF
 * header. Handlers validate their input, confirm that the session's user can see the view, then
 * call the browse functions or the RestoreRunner and answer in JSON. The session store, log-in
 * throttle and restore runner are members shared by every request this object serves.
 */
#include "web/api_routes.h"

#include <memory>
#include <optional>
#include <vector>

#include "platform/accounts.h"
#include "platform/password_check.h"
#include "web/browse.h"
#include "web/http_json.h"
#include "web/request_ids.h"
#include "web/view_access.h"

namespace web {
namespace {

// Limits on the log-in strings, checked before the throttle or the password check sees them.
constexpr size_t kMaxUserName = 256;
constexpr size_t kMaxPassword = 1024;

// Strips spaces and tabs at both ends; a string made only of those becomes empty.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// True while the account exists and has not expired.
bool AccountUsable(const std::string& user) {
  // Only ORVAUserGet's return code matters here; the account it fills is discarded.
  std::unique_ptr<OrvaUser> account;
  return ORVAUserGet(user, &account) == 0 && ORVAUserCheckExpired(user) == 0;
}

// Answers for a browse result other than kOk.
void SendBrowseFailure(httplib::Response& res, BrowseResult result) {
  switch (result) {
    case BrowseResult::kNotFound:
      return SendError(res, 404, "no such item in this view");
    case BrowseResult::kNotFolder:
      return SendError(res, 400, "the item is not a folder");
    default:
      return SendError(res, 500, "the repository cannot be read");
  }
}

// The view of path match `index` as the session's user sees it; answers 400,
// 404 or 500 itself and returns false when there is none.
bool ResolveView(const httplib::Request& req, httplib::Response& res, const Session& session, size_t index,
                 VisibleView* view) {
  uint64_t view_id = 0;
  // Checking matches.size() first keeps a route without that capture group from indexing past the
  // end.
  if (req.matches.size() <= index || !ParseId(req.matches[index].str(), &view_id)) {
    SendError(res, 400, "the view id is not a number");
    return false;
  }
  // Below 0 means a read failure, 0 means the user cannot see the view, and 1 means it was found;
  // the error answer is sent here, so callers just return.
  const int found = FindVisibleView(session.user, view_id, view);
  if (found < 0) SendError(res, 500, "the user database cannot be read");
  if (found == 0) SendError(res, 404, "no such view");
  return found == 1;
}

}  // namespace

// Splits each Cookie header at ';' and trims each piece. For "a=1; vesk_session=xyz" and name
// vesk_session the result is "xyz". Headers are searched in order, the first match wins, and a
// piece without '=' is skipped.
std::string RequestCookie(const httplib::Request& req, const std::string& name) {
  const size_t count = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    size_t start = 0;
    // The <= lets the piece after the last ';' be read. For "a=1;" the loop reads "a=1", then one
    // empty piece at start 4, then stops at start 5.
    while (start <= header.size()) {
      size_t end = header.find(';', start);
      if (end == std::string::npos) end = header.size();
      const std::string pair = Trim(header.substr(start, end - start));
      const size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
      start = end + 1;
    }
  }
  return "";
}

ApiRoutes::ApiRoutes(std::chrono::seconds session_idle, bool is_tls, std::string restore_tool)
    : m_is_tls(is_tls), m_sessions(session_idle), m_restore(std::move(restore_tool)) {}

// Log-in needs no session; the two acting POST routes, log-out and restore start, also need the
// CSRF header.
void ApiRoutes::Register(httplib::Server& server) {
  server.Post("/api/login", [this](const httplib::Request& req, httplib::Response& res) { Login(req, res); });
  server.Post("/api/logout", WithSession(&ApiRoutes::Logout, true));
  server.Get("/api/views", WithSession(&ApiRoutes::Views, false));
  server.Get(R"(/api/views/([^/]+)/children)", WithSession(&ApiRoutes::Children, false));
  server.Get(R"(/api/views/([^/]+)/nodes/([^/]+)/versions)", WithSession(&ApiRoutes::Versions, false));
  server.Post("/api/restore", WithSession(&ApiRoutes::StartRestore, true));
  server.Get("/api/restore", WithSession(&ApiRoutes::RestoreState, false));
}

httplib::Server::Handler ApiRoutes::WithSession(SessionHandler handler, bool changes_state) {
  return [this, handler, changes_state](const httplib::Request& req, httplib::Response& res) {
    Session session;
    const std::string token = RequestCookie(req, kSessionCookie);
    // A missing cookie and an unknown or idle session both get the same 401.
    if (token.empty() || !m_sessions.Use(token, &session)) return SendError(res, 401, "not logged in");
    if (!AccountUsable(session.user)) {
      m_sessions.End(token);  // removed or expired since the log-in
      return SendError(res, 401, "not logged in");
    }
    // The CSRF check comes after the account check, so a removed account gets 401 even on a POST.
    if (changes_state && !SameSecret(req.get_header_value(kCsrfHeader), session.csrf)) {
      return SendError(res, 403, "missing or wrong CSRF token");
    }
    (this->*handler)(req, res, session);
  };
}

// clear adds Max-Age=0 so the browser drops the cookie; Logout passes an empty token with it.
std::string ApiRoutes::CookieHeader(const std::string& token, bool clear) const {
  std::string cookie = std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
  if (clear) cookie += "; Max-Age=0";
  if (m_is_tls) cookie += "; Secure";
  return cookie;
}

void ApiRoutes::Login(const httplib::Request& req, httplib::Response& res) {
  Json::Value body;
  std::string error;
  if (!ReadJsonObject(req, &body, &error)) return SendError(res, 400, error);
  if (!body["user"].isString() || !body["password"].isString()) {
    return SendError(res, 400, "\"user\" and \"password\" must be strings");
  }
  const std::string user = body["user"].asString();
  const std::string password = body["password"].asString();
  // Empty names, overlong strings and any NUL byte are refused with 400 before the throttle counts
  // an attempt.
  if (user.empty() || user.size() > kMaxUserName || password.size() > kMaxPassword ||
      user.find('\0') != std::string::npos || password.find('\0') != std::string::npos) {
    return SendError(res, 400, "unusable user name or password");
  }
  // The attempt counts as failed until the password has proved right.
  if (const long wait = m_throttle.BeginAttempt(user, req.remote_addr); wait > 0) {
    return SendError(res, 401, "too many failed log-ins; try again in " + std::to_string(wait) + " s");
  }
  // Below 0 means the account files failed, 0 means a wrong name or password, and above 0 means
  // right.
  const int checked = ORVAUserPasswordCheck(user, password);
  if (checked < 0) return SendError(res, 500, "the account files cannot be read");
  if (checked == 0) return SendError(res, 401, "wrong user name or password");
  m_throttle.RecordSuccess(user, req.remote_addr);
  // A session cookie the browser already holds is replaced, never reused.
  if (const std::string old = RequestCookie(req, kSessionCookie); !old.empty()) m_sessions.End(old);
  std::string csrf;
  const std::string token = m_sessions.Create(user, &csrf);
  // An empty token means the store could not make one, and no cookie is set then.
  if (token.empty()) return SendError(res, 500, "no random session token could be made");
  res.set_header("Set-Cookie", CookieHeader(token, false));
  Json::Value answer;
  answer["user"] = user;
  answer["csrf"] = csrf;
  SendJson(res, 200, answer);
}

void ApiRoutes::Logout(const httplib::Request& req, httplib::Response& res, const Session&) {
  // WithSession has already matched this cookie to a live session, so that session is the one
  // ended.
  m_sessions.End(RequestCookie(req, kSessionCookie));
  res.set_header("Set-Cookie", CookieHeader("", true));
  SendJson(res, 200, Json::Value(Json::objectValue));
}

void ApiRoutes::Views(const httplib::Request&, httplib::Response& res, const Session& session) {
  std::vector<VisibleView> views;
  if (ListVisibleViews(session.user, &views) != 0) return SendError(res, 500, "the user database cannot be read");
  Json::Value list(Json::arrayValue);
  for (const VisibleView& view : views) {
    Json::Value item;
    // UInt64 keeps a large view id whole in the JSON.
    item["view_id"] = Json::UInt64(view.view_id);
    item["name"] = view.name;
    item["kind"] = view.is_share ? "share" : "home";
    item["can_restore"] = view.can_restore;
    list.append(item);
  }
  SendJson(res, 200, list);
}

void ApiRoutes::Children(const httplib::Request& req, httplib::Response& res, const Session& session) {
  std::optional<uint64_t> node;
  // With no node parameter the view's root folder is listed; a bad node id answers 400 before the
  // view is looked up.
  if (req.has_param("node")) {
    uint64_t id = 0;
    if (!ParseId(req.get_param_value("node"), &id)) return SendError(res, 400, "the node id is not a number");
    node = id;
  }
  VisibleView view;
  if (!ResolveView(req, res, session, 1, &view)) return;
  Json::Value list;
  const BrowseResult result = ListChildrenJson(view.view_id, node, &list);
  if (result != BrowseResult::kOk) return SendBrowseFailure(res, result);
  SendJson(res, 200, list);
}

void ApiRoutes::Versions(const httplib::Request& req, httplib::Response& res, const Session& session) {
  uint64_t node = 0;
  // The route pattern has two capture groups, so matches[2] exists; the node is parsed before the
  // view, as in Children.
  if (!ParseId(req.matches[2].str(), &node)) return SendError(res, 400, "the node id is not a number");
  VisibleView view;
  if (!ResolveView(req, res, session, 1, &view)) return;
  Json::Value list;
  const BrowseResult result = ListVersionsJson(view.view_id, node, &list);
  if (result != BrowseResult::kOk) return SendBrowseFailure(res, result);
  SendJson(res, 200, list);
}

void ApiRoutes::StartRestore(const httplib::Request& req, httplib::Response& res, const Session& session) {
  Json::Value body;
  std::string error;
  if (!ReadJsonObject(req, &body, &error)) return SendError(res, 400, error);
  // All three ids must be whole numbers; a sync_id of 0 passes CheckRestoreTarget without a
  // version lookup.
  RestoreTarget target;
  if (!JsonId(body["view_id"], &target.view_id) || !JsonId(body["node_id"], &target.node_id) ||
      !JsonId(body["sync_id"], &target.sync_id)) {
    return SendError(res, 400, "\"view_id\", \"node_id\" and \"sync_id\" must be whole numbers");
  }
  VisibleView view;
  // Same three-way lookup as ResolveView, done inline because the view id comes from the body
  // rather than the path.
  const int found = FindVisibleView(session.user, target.view_id, &view);
  if (found < 0) return SendError(res, 500, "the user database cannot be read");
  if (found == 0) return SendError(res, 404, "no such view");
  // A view the user can see but not restore into answers 403, not 404.
  if (!view.can_restore) return SendError(res, 403, "you may not restore into this view");
  if (const BrowseResult checked = CheckRestoreTarget(target.view_id, target.node_id, target.sync_id);
      checked != BrowseResult::kOk) {
    return SendBrowseFailure(res, checked);
  }
  // kBusy answers 409 while a restore runs; 202 says the restore goes on after this answer.
  switch (m_restore.Start(target, session.user)) {
    case RestoreRunner::StartResult::kStarted: {
      Json::Value answer;
      answer["state"] = "running";
      return SendJson(res, 202, answer);
    }
    case RestoreRunner::StartResult::kBusy:
      return SendError(res, 409, "a restore is already running; wait until it has finished");
    case RestoreRunner::StartResult::kFailed:
      return SendError(res, 500, "the restore could not be started");
  }
}

void ApiRoutes::RestoreState(const httplib::Request&, httplib::Response& res, const Session& session) {
  // Status is asked for the session's user; exit and error become JSON null when absent or empty.
  const RestoreStatus status = m_restore.Status(session.user);
  Json::Value answer;
  answer["state"] = status.state;
  answer["current"] = Json::UInt64(status.current);
  answer["total"] = Json::UInt64(status.total);
  answer["exit"] = status.exit ? Json::Value(*status.exit) : Json::Value();
  answer["error"] = status.error.empty() ? Json::Value() : Json::Value(status.error);
  SendJson(res, 200, answer);
}

}  // namespace web
