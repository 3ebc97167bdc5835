// A thin owner of an SQLite connection and its prepared statements, used by
// the version database's view, store and log files.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace db {

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  // Binds the next parameter (1, 2, ... in call order); chains.
  Statement& Bind(int64_t value);
  Statement& Bind(uint64_t value) { return Bind(static_cast<int64_t>(value)); }
  Statement& Bind(uint32_t value) { return Bind(static_cast<int64_t>(value)); }
  Statement& Bind(int value) { return Bind(static_cast<int64_t>(value)); }
  Statement& Bind(std::string_view value);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  int64_t Int(int column) const;
  std::string Text(int column) const;
  bool ok() const { return m_stmt != nullptr; }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
  int m_next = 1;
};

class SqliteDb {
 public:
  // Opens `path`; with `create` a missing file is created, else it is an error.
  // Returns 0 or -1.
  [[nodiscard]] int Open(const std::string& path, bool create);
  void Close() { m_db.reset(); }
  bool is_open() const { return m_db != nullptr; }
  // Runs statements without results. Returns 0 or -1.
  [[nodiscard]] int Exec(const char* sql);
  // A statement, not ok() when `sql` does not compile.
  Statement Prepare(const char* sql);
  int64_t LastInsertId() const { return sqlite3_last_insert_rowid(m_db.get()); }
  const char* ErrorText() const { return m_db ? sqlite3_errmsg(m_db.get()) : "not open"; }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> m_db;
};

// Reads the value of `key` from a "repo_meta(key, value)" table. 0 or -1.
[[nodiscard]] int ReadMeta(SqliteDb& db, const char* key, std::string* value);

}  // namespace db
