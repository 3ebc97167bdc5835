// The activity log: one row per record; path and value lists as JSON arrays.
#include <json/json.h>

#include <ctime>

#include "platform/version_db/repo_layout.h"
#include "platform/version_db/sqlite_db.h"
#include "platform/version_db/version_db.h"

namespace db {
namespace {

// One connection serves every LogManager call and is made on first use. Initialize reopens it and
// Destroy closes it.
SqliteDb& LogDb() {
  static SqliteDb db;
  return db;
}

// Writes the items as a compact JSON array with no line breaks: {"a", "b"} becomes ["a","b"], and
// no items become []. The paths and vals columns hold this text.
std::string JsonList(const std::vector<std::string>& items) {
  Json::Value list(Json::arrayValue);
  for (const std::string& item : items) list.append(item);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, list);
}

// The format row is inserted with OR IGNORE, so only a new file gets it. An existing file keeps
// its own marker, and Initialize rejects the file when that marker differs.
constexpr char kLogSchema[] =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS repo_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "INSERT OR IGNORE INTO repo_meta(key, value) VALUES('format', 'tessarine-log-1');"
    "CREATE TABLE IF NOT EXISTS log(id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,"
    " event_type INTEGER NOT NULL, uid INTEGER NOT NULL, username TEXT NOT NULL, view_id INTEGER NOT NULL,"
    " owner_name TEXT NOT NULL, owner_type INTEGER NOT NULL, paths TEXT NOT NULL, vals TEXT NOT NULL);";

}  // namespace

int LogManager::Initialize(const std::string& folder) {
  SqliteDb& db = LogDb();
  // Drops any earlier connection, so a second Initialize moves to the new folder's log.
  db.Close();
  std::string format;
  if (db.Open(LogFile(folder), true) < 0 || db.Exec(kLogSchema) < 0 || ReadMeta(db, "format", &format) < 0 ||
      format != kLogFormat) {
    db.Close();
    return -1;
  }
  return 0;
}

void LogManager::Destroy() { LogDb().Close(); }

int LogManager::InsertLog(const Log& log) {
  SqliteDb& db = LogDb();
  if (!db.is_open()) return -1;
  Statement stmt = db.Prepare(
      "INSERT INTO log(time, event_type, uid, username, view_id, owner_name, owner_type, paths, vals)"
      " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?);");
  // The row's time is the moment of insertion in seconds, not a field of the record.
  stmt.Bind(static_cast<int64_t>(time(nullptr))).Bind(log.event_type).Bind(log.uid);
  stmt.Bind(std::string_view(log.username)).Bind(log.view_id).Bind(std::string_view(log.owner_name));
  stmt.Bind(log.owner_type).Bind(std::string_view(JsonList(log.paths))).Bind(std::string_view(JsonList(log.values)));
  return stmt.Step() == SQLITE_DONE ? 0 : -1;
}

}  // namespace db
