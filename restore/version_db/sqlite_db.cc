/*
 * Wraps an SQLite connection and its prepared statements in owning handles, so closing and
 * finalizing happen when the owner goes away. Prepare yields a Statement that binds parameters in
 * call order, steps and reads columns; a statement that failed to compile stays not ok(), its Bind
 * calls do nothing and Step reports SQLITE_MISUSE. ReadMeta chains these to read one value.
 */
#include "restore/version_db/sqlite_db.h"

namespace db {

Statement& Statement::Bind(int64_t value) {
  if (m_stmt) sqlite3_bind_int64(m_stmt.get(), m_next++, value);
  return *this;
}

Statement& Statement::Bind(std::string_view value) {
  if (m_stmt) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string need not outlive this
    // call.
    sqlite3_bind_text(m_stmt.get(), m_next++, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  return *this;
}

int Statement::Step() { return m_stmt ? sqlite3_step(m_stmt.get()) : SQLITE_MISUSE; }

int64_t Statement::Int(int column) const { return sqlite3_column_int64(m_stmt.get(), column); }

std::string Statement::Text(int column) const {
  const auto* text = sqlite3_column_text(m_stmt.get(), column);
  if (text == nullptr) return {};
  // The length is asked after sqlite3_column_text, so it counts the text as converted, and
  // embedded zero bytes are kept.
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(m_stmt.get(), column));
}

int SqliteDb::Open(const std::string& path, bool create) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite may hand back a handle even when opening fails; holding it here lets the reset below
  // close it.
  m_db.reset(raw);
  if (rc != SQLITE_OK) {
    m_db.reset();
    return -1;
  }
  // Waits up to 10000 ms for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(raw, 10000);
  // A file that is not a database fails here rather than at first use.
  if (Exec("PRAGMA schema_version;") < 0) {
    m_db.reset();
    return -1;
  }
  return 0;
}

int SqliteDb::Exec(const char* sql) {
  if (!m_db) return -1;
  return sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : -1;
}

Statement SqliteDb::Prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (!m_db || sqlite3_prepare_v2(m_db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) return Statement();
  return Statement(stmt);
}

int ReadMeta(SqliteDb& db, const char* key, std::string* value) {
  Statement stmt = db.Prepare("SELECT value FROM repo_meta WHERE key = ?;");
  if (!stmt.ok() || stmt.Bind(std::string_view(key)).Step() != SQLITE_ROW) return -1;
  *value = stmt.Text(0);
  return 0;
}

}  // namespace db
