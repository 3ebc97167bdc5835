/*
 * Wraps an SQLite connection and hands out its prepared statements. Prepare keeps one compiled
 * statement per SQL text, guarded by an atomic in-use flag. When released, a Statement holding the
 * cached one resets it, clears its bindings and clears the flag; a statement compiled because the
 * cached one was busy is finalised instead. Close finalises every cached statement, so it must run
 * only after every Statement of the connection is gone.
 */
#include "platform/version_db/sqlite_db.h"

#include <utility>

#include "fsutil/fs_calls.h"
#include "platform/version_db/version_db.h"

namespace db {

// The parameter counter moves too, so binding continues where the source left off.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Release();
    m_stmt = std::exchange(other.m_stmt, nullptr);
    m_cache_slot = std::exchange(other.m_cache_slot, nullptr);
    m_next = other.m_next;
  }
  return *this;
}

void Statement::Release() {
  if (m_stmt == nullptr) return;
  if (m_cache_slot != nullptr) {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_cache_slot->store(false, std::memory_order_release);
  } else {
    sqlite3_finalize(m_stmt);
  }
  m_stmt = nullptr;
  m_cache_slot = nullptr;
}

Statement& Statement::Bind(int64_t value) {
  if (m_stmt) sqlite3_bind_int64(m_stmt, m_next++, value);
  return *this;
}

Statement& Statement::Bind(std::string_view value) {
  if (m_stmt) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a view of a temporary string may end right
    // after the call.
    sqlite3_bind_text(m_stmt, m_next++, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  return *this;
}

// Without a statement, as after a failed Prepare, the whole Bind chain did nothing. Step then
// reports SQLITE_MISUSE, which callers treat as failure.
int Statement::Step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE; }

int64_t Statement::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

bool Statement::IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::string Statement::Text(int column) const {
  const auto* text = sqlite3_column_text(m_stmt, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(m_stmt, column));
}

int SqliteDb::Open(const std::string& path, bool create) {
  Close();  // cached statements belong to the connection they were made on
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // sqlite3_open_v2 may return a handle even when it fails. Owning the handle first lets the reset
  // close it.
  m_db.reset(raw);
  if (rc != SQLITE_OK) {
    m_db.reset();
    return -1;
  }
  // Waits up to 10 s for another connection's lock before a statement gives SQLITE_BUSY.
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
  if (!m_db) return Statement();
  std::lock_guard<std::mutex> guard(m_cache_lock);
  // Slots live behind unique_ptr, so the in_use address held by a Statement stays valid when the
  // map rehashes.
  std::unique_ptr<CachedStatement>& slot = m_cache[sql];
  if (!slot) slot = std::make_unique<CachedStatement>();
  // exchange claims the cached statement atomically. If it was already taken, a fresh statement is
  // compiled below.
  if (slot->stmt != nullptr && !slot->in_use.exchange(true, std::memory_order_acquire)) {
    return Statement(slot->stmt, &slot->in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Statement();
  }
  if (slot->stmt == nullptr) {  // the first of its text: kept for the next caller
    slot->stmt = stmt;
    slot->in_use.store(true, std::memory_order_relaxed);
    return Statement(stmt, &slot->in_use);
  }
  return Statement(stmt, nullptr);  // the cached one is busy
}

void SqliteDb::Close() {
  {
    std::lock_guard<std::mutex> guard(m_cache_lock);
    for (auto& [sql, slot] : m_cache) sqlite3_finalize(slot->stmt);
    m_cache.clear();
  }
  m_db.reset();
}

void SqliteDb::Prefetch(uint64_t max_bytes) const {
  const char* name = m_db ? sqlite3_db_filename(m_db.get(), "main") : nullptr;
  // An in-memory or temporary database has an empty file name and nothing to read.
  if (name == nullptr || *name == '\0') return;
  fs_prefetch(name, max_bytes);
  fs_prefetch((std::string(name) + "-wal").c_str(), max_bytes);
}

int SqliteDb::End(bool keep) {
  if (!keep) {
    (void)Exec("ROLLBACK;");  // fails only when nothing was begun
    return 0;
  }
  if (Exec("COMMIT;") == 0) return 0;
  return sqlite3_errcode(m_db.get()) == SQLITE_FULL ? kNoSpace : -1;
}

int SqliteDb::ReleaseUnit(bool keep) {
  // ROLLBACK TO undoes the unit but leaves the savepoint open, so RELEASE still has to follow.
  if (!keep) (void)Exec("ROLLBACK TO unit;");  // then released: nothing of the unit stays
  return Exec("RELEASE unit;");
}

int ReadMeta(SqliteDb& db, const char* key, std::string* value) {
  Statement stmt = db.Prepare("SELECT value FROM repo_meta WHERE key = ?;");
  // A missing key gives no row, and a missing table fails to compile. Both give -1.
  if (!stmt.ok() || stmt.Bind(std::string_view(key)).Step() != SQLITE_ROW) return -1;
  *value = stmt.Text(0);
  return 0;
}

}  // namespace db
