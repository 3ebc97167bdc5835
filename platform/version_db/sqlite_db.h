// A thin owner of an SQLite connection and its prepared statements, used by
// the version database's view, store and log files.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace db {

// One statement in use. A statement taken from the connection's cache goes
// back to it (reset, bindings cleared) when the object goes; any other is
// finalised.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, std::atomic<bool>* cache_slot) : m_stmt(stmt), m_cache_slot(cache_slot) {}
  Statement(Statement&& other) noexcept { *this = std::move(other); }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { Release(); }

  // Binds the next parameter (1, 2, ... in call order); chains.
  Statement& Bind(int64_t value);
  Statement& Bind(uint64_t value) { return Bind(static_cast<int64_t>(value)); }
  Statement& Bind(uint32_t value) { return Bind(static_cast<int64_t>(value)); }
  Statement& Bind(int value) { return Bind(static_cast<int64_t>(value)); }
  Statement& Bind(std::string_view value);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  int64_t Int(int column) const;
  bool IsNull(int column) const;
  std::string Text(int column) const;
  bool ok() const { return m_stmt != nullptr; }

 private:
  void Release();
  sqlite3_stmt* m_stmt = nullptr;
  std::atomic<bool>* m_cache_slot = nullptr;  // the "in use" mark of a cached statement
  int m_next = 1;
};

class SqliteDb {
 public:
  SqliteDb() = default;
  ~SqliteDb() { Close(); }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Opens `path`; with `create` a missing file is created, else it is an error.
  // Returns 0 or -1.
  [[nodiscard]] int Open(const std::string& path, bool create);
  // Finalises the cached statements and closes the connection; no Statement
  // of this connection may be alive.
  void Close();
  bool is_open() const { return m_db != nullptr; }
  // Runs statements without results. Returns 0 or -1.
  [[nodiscard]] int Exec(const char* sql);
  // A statement, not ok() when `sql` does not compile. Each text is compiled
  // once per connection and reused: a file restore asks the same few queries
  // thousands of times. A text whose statement is in use gets a fresh one.
  Statement Prepare(const char* sql);
  // An outer transaction (BEGIN IMMEDIATE) and its end: COMMIT when `keep`,
  // else ROLLBACK. 0, kNoSpace when the volume is full, or -1.
  [[nodiscard]] int Begin() { return Exec("BEGIN IMMEDIATE;"); }
  [[nodiscard]] int End(bool keep);
  // A nested unit inside or outside an outer transaction: its writes all
  // stay or all go. End it with ReleaseUnit(keep). 0 or -1.
  [[nodiscard]] int BeginUnit() { return Exec("SAVEPOINT unit;"); }
  [[nodiscard]] int ReleaseUnit(bool keep);
  // Starts reading the database file and its write-ahead log into the page
  // cache, without waiting, each when it holds at most `max_bytes`: for a
  // caller about to read much of a database that may be cold. A hint.
  void Prefetch(uint64_t max_bytes) const;
  int64_t LastInsertId() const { return sqlite3_last_insert_rowid(m_db.get()); }
  const char* ErrorText() const { return m_db ? sqlite3_errmsg(m_db.get()) : "not open"; }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    std::atomic<bool> in_use{false};
  };
  std::unique_ptr<sqlite3, Closer> m_db;
  std::mutex m_cache_lock;
  std::unordered_map<std::string, std::unique_ptr<CachedStatement>> m_cache;
};

// Reads the value of `key` from a "repo_meta(key, value)" table. 0 or -1.
[[nodiscard]] int ReadMeta(SqliteDb& db, const char* key, std::string* value);

}  // namespace db
