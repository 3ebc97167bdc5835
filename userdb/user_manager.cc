// UserManager's lifecycle: schema creation and seeding, the connection, the
// lock, transactions, the shared row reader and the two lookups by view id
// and by account name.
#include "userdb/user_manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/platform_path.h"
#include "fsutil/logger.h"
#include "fsutil/fs_calls.h"
#include "sdk/fixed_file.h"
#include "userdb/sql_statement.h"
#include "userdb/user_db_lock.h"

// The one shared connection; null while closed, and Initialize returns 0 at once while it is set.
sqlite3* UserManager::db = nullptr;
// Descriptor of the lock file, -1 outside Initialize to Destroy; LockSharedFile may replace it, or
// set it to -1 when it cannot take the file over.
int UserManager::lock = -1;
// Seconds the flock is waited for; LockSharedFile turns it into milliseconds (60 gives 60000), and
// tests lower it.
int UserManager::m_lock_wait_seconds = 60;
// Excludes threads of this process; only the outermost UserDbLock of a thread takes it.
std::mutex UserManager::mutex;
// Set by each successful Initialize to the decimal text of rand() after seeding with the current
// time.
ustring UserManager::seed;
// Reset to 0 by Initialize and Close.
int UserManager::g_is_cached = 0;

namespace {

constexpr char kComponent[] = "user_mgr_debug";
// Passed through PlatformPath; every process of the package locks the file at this path.
constexpr char kLockFile[] = "/tmp/user-mgr-lock-file";
// SQLite retries a busy database for up to 300000 ms, five minutes, before failing with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 300000;
// 7 includes the probed bit 2 (7 & 2 = 2), so once the default profile is inserted the probe finds
// it and it is not inserted again.
constexpr int kDefaultProfileAttribute = 7;
constexpr int kDefaultProfileBit = 2;

// The on-disk format shared with the package's daemons: names, declared types
// and constraints must stay exactly as they are.
constexpr char kSchemaScript[] =
    "BEGIN IMMEDIATE TRANSACTION;"
    "CREATE TABLE IF NOT EXISTS user_table ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, attribute INTEGER, view_id INTEGER, "
    "name VARCHAR COLLATE NOCASE UNIQUE, uid INTEGER, gid INTEGER, "
    "user_type INTEGER NOT NULL, watch_path VARCHAR NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session_table ("
    "uid INTEGER REFERENCES user_table (id), attribute INTEGER DEFAULT 0, group_id INTEGER, "
    "client VARCHAR, ip VARCHAR, ctime DATETIME DEFAULT (strftime('%s','now')), "
    "sess_id VARCHAR UNIQUE ON CONFLICT ABORT, client_type INTEGER DEFAULT 0, "
    "client_platform VARCHAR DEFAULT 'Unknown');"
    "CREATE TABLE IF NOT EXISTS backup_task_table ("
    "session VARCHAR, view_id INTEGER, relative_path VARCHAR, is_readonly INTEGER);"
    "CREATE TABLE IF NOT EXISTS config_table ("
    "key VARCHAR UNIQUE ON CONFLICT ABORT, value VARCHAR);"
    "CREATE TABLE IF NOT EXISTS profile_table ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR NOT NULL, "
    "context VARCHAR NOT NULL DEFAULT '{}', attribute INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS profile_apply_table ("
    "profile_id INTEGER, user_id INTEGAR, PRIMARY KEY (profile_id, user_id) ON CONFLICT IGNORE);"
    "CREATE TABLE IF NOT EXISTS profile_apply_view_table ("
    "profile_id INTEGER, view_id INTEGER, PRIMARY KEY (profile_id, view_id) ON CONFLICT IGNORE);"
    "CREATE TABLE IF NOT EXISTS rotate_setting_table ("
    "view_id INTEGER PRIMARY KEY ON CONFLICT REPLACE, rotate_cnt INTEGER, rotate_policy VARCHAR);"
    "CREATE INDEX IF NOT EXISTS profile_id_idx ON profile_table (id);"
    "CREATE INDEX IF NOT EXISTS profile_apply_id_idx ON profile_apply_table (profile_id);"
    "CREATE INDEX IF NOT EXISTS profile_apply_uid_idx ON profile_apply_table (user_id);"
    "CREATE INDEX IF NOT EXISTS profile_apply_view_id_idx ON profile_apply_view_table (profile_id);"
    "CREATE INDEX IF NOT EXISTS profile_apply_view_vid_idx ON profile_apply_view_table (view_id);"
    "INSERT OR IGNORE INTO config_table (key, value) VALUES ('version', 4100);"
    "INSERT OR IGNORE INTO config_table (key, value) VALUES ('branch', 'master');"
    "INSERT OR IGNORE INTO config_table (key, value) VALUES ('view_id', '1');"
    "CREATE INDEX IF NOT EXISTS session_task_index ON backup_task_table (session);"
    "INSERT OR IGNORE INTO rotate_setting_table (view_id, rotate_cnt, rotate_policy) VALUES (0, 32, 'fifo');"
    "END TRANSACTION;";

// Runs one transaction-control statement; the caller holds the lock.
// `operation` names the caller in the failure message. 0 or -1.
int ExecTransactionStatement(const char* sql, const char* operation) {
  std::string message;
  // The string literal becomes a filled SqlText, so only SQLite's own result can fail here.
  if (const int rc = userdb::SqlExec(UserManager::db, sql, &message); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_exec(%d): %s\n", operation, rc,
               message.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

namespace {

// This thread's nesting of UserDbLock and whether the outermost one got the
// file lock.
thread_local int t_lock_depth = 0;
// True only while the outermost guard holds the file lock on an open database; CheckOpen reads
// this, not the guard's own fields.
thread_local bool t_lock_is_open = false;

// Takes the flock on UserManager::lock, the caller holding the mutex. The
// descriptor is swapped for the file at the path when the path has come to
// name another file (a bad one was replaced) or the held one is no longer
// trusted. True when locked.
bool LockSharedFile() {
  const std::string path = PlatformPath(kLockFile);
  const int wait_ms = UserManager::m_lock_wait_seconds * 1000;
  // Runs while a descriptor is held; each failed check swaps it, and from round 8 the swap sets
  // -1, which ends the loop, so at most eight reopens are tried before giving up.
  for (int round = 0; UserManager::lock >= 0; ++round) {
    // EWOULDBLOCK is taken as the wait running out; any other errno is reported with its text.
    if (fixed_file::LockWithin(UserManager::lock, wait_ms) != 0) {
      if (errno == EWOULDBLOCK) {
        TESS_ERROR(kComponent,
                   "[ERROR] user-mgr(%d): UserManager: the lock file '%s' stayed locked by another process for %d "
                   "seconds; giving up\n",
                   path.c_str(), UserManager::m_lock_wait_seconds);
      } else {
        TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager: flock(%s): %s\n", path.c_str(), std::strerror(errno));
      }
      return false;
    }
    struct stat held;
    // Checked after the flock is held: a file renamed over the path between open and flock would
    // leave this process locking an unlinked file that others no longer lock, and the two would
    // not exclude each other.
    if (fixed_file::StillNamedBy(UserManager::lock, path) && fstat(UserManager::lock, &held) == 0 &&
        fixed_file::IsTrusted(held)) {
      return true;
    }
    ::close(UserManager::lock);  // drops the flock with it
    UserManager::lock = round < 8 ? fixed_file::OpenOrCreate(path) : -1;
    // With -1, later guards return without taking anything, and every operation then logs that the
    // database is not open.
    if (UserManager::lock < 0) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager: cannot take over the lock file '%s': %s\n",
                 path.c_str(), std::strerror(errno));
    }
  }
  return false;
}

}  // namespace

UserDbLock::UserDbLock() {
  // Nested guards on the same thread only count depth; the mutex is not recursive, so locking it
  // again here would deadlock.
  if (t_lock_depth > 0) {  // this thread holds the lock already
    ++t_lock_depth;
    return;
  }
  // The lock file is open from Initialize to Destroy; `lock` is -1 outside
  // that span. Without the file lock other processes are not excluded, so
  // the operation must not go on.
  if (UserManager::lock < 0) return;
  // flock is held per open file description, so threads sharing the one descriptor would not
  // exclude each other through it; the mutex does that.
  UserManager::mutex.lock();
  m_has_mutex = true;
  m_is_outermost = true;
  // On failure the mutex is still held and the depth is still 1, so nested guards stay no-ops and
  // CheckOpen reports the database as not open.
  m_has_file_lock = LockSharedFile();
  t_lock_depth = 1;
  t_lock_is_open = UserManager::db != nullptr && m_has_file_lock;
}

UserDbLock::~UserDbLock() {
  if (!m_is_outermost) {
    // A guard that took nothing while the depth was 0 leaves it at 0.
    if (t_lock_depth > 1) --t_lock_depth;
    return;
  }
  // LockSharedFile may have left the descriptor at -1, hence the second test.
  if (m_has_file_lock && UserManager::lock >= 0) (void)fs_flock(UserManager::lock, LOCK_UN);
  t_lock_depth = 0;
  t_lock_is_open = false;
  // The mutex goes last, after the file lock, the reverse of the taking order.
  if (m_has_mutex) UserManager::mutex.unlock();
}

bool UserDbLock::CheckOpen(const char* operation) const {
  // Reads the thread's state, so an inner guard reports what the outermost one got.
  const bool is_open = t_lock_depth > 0 && t_lock_is_open && UserManager::db != nullptr;
  if (!is_open) TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: database is not open\n", operation);
  return is_open;
}

int PrepareUnderLock(const UserDbLock& guard, const char* operation, const userdb::SqlText& sql,
                     userdb::SqlStatement* stmt) {
  // `guard` is used only for this check; the statement is prepared on the shared connection.
  if (!guard.CheckOpen(operation)) return -1;
  if (const int rc = stmt->Prepare(UserManager::db, sql); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_prepare_v2(%d): %s\n", operation, rc,
               sqlite3_errmsg(UserManager::db));
    return -1;
  }
  return 0;
}

int UserManager::Initialize(const ustring& path) {
  // Both texts are built before the early return; sqlite3_snprintf cuts anything longer than 512
  // bytes.
  char insert_default[512];
  char probe_default[512];
  sqlite3_snprintf(sizeof(insert_default), insert_default,
                   "INSERT OR IGNORE INTO profile_table (name, context, attribute) VALUES ('internal for enc share', "
                   "\t\t\t'{\"filtered_max_name_length\":143}', %d);",
                   kDefaultProfileAttribute);
  sqlite3_snprintf(sizeof(probe_default), probe_default, "SELECT * FROM profile_table WHERE attribute & %d",
                   kDefaultProfileBit);

  if (db != nullptr) return 0;

  sqlite3* conn = nullptr;
  // sqlite3_open may hand back a handle even when it fails; its message is used when present, and
  // it is closed either way.
  int rc = sqlite3_open(path.c_str(), &conn);
  if (rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): sqlite3_open(%s): %s (%d)\n", path.c_str(),
               conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc), rc);
    sqlite3_close(conn);
    return -1;
  }
  sqlite3_busy_timeout(conn, kBusyTimeoutMs);

  std::string message;
  // The script opens its own IMMEDIATE transaction; on failure SqlExec rolls it back before the
  // connection is closed.
  rc = userdb::SqlExec(conn, kSchemaScript, &message);
  if (rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): sqlite3_exec: %s (%d)\n", message.c_str(), rc);
    sqlite3_close(conn);
    return -1;
  }

  {
    userdb::SqlStatement probe;
    // Prepared on the new connection directly, since neither db nor the lock file is set yet.
    rc = probe.Prepare(conn, probe_default);
    if (rc != SQLITE_OK) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): sqlite3_prepare_v2(%d): %s\n", rc, sqlite3_errmsg(conn));
      // sqlite3_close returns SQLITE_BUSY and leaves the connection open while a statement is
      // unfinalised.
      probe.Finalize();  // before the connection goes
      sqlite3_close(conn);
      return -1;
    }
    rc = probe.Step();
    // SQLITE_DONE means no profile has bit 2, so the default profile is inserted; SQLITE_ROW means
    // one exists already.
    if (rc == SQLITE_DONE) {
      rc = userdb::SqlExec(conn, insert_default, &message);
      if (rc != SQLITE_OK) {
        TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): Fail to insert default server profile: %s (%d)\n",
                   message.c_str(), rc);
        probe.Finalize();
        sqlite3_close(conn);
        return -1;
      }
    } else if (rc != SQLITE_ROW) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): Fail to get profile info(%d): %s\n", rc, sqlite3_errmsg(conn));
      probe.Finalize();
      sqlite3_close(conn);
      return -1;
    }
  }

  // The lock file outlives every process; it is removed only when it is not
  // one the package made. Children started by the daemons do not inherit it.
  const std::string lock_path = PlatformPath(kLockFile);
  // Opened last, so an earlier failure leaves no descriptor to close.
  const int fd = fixed_file::OpenOrCreate(lock_path);
  if (fd < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::Initialize: open: %s\n", std::strerror(errno));
    sqlite3_close(conn);
    return -1;
  }

  // db and lock are set only after every step succeeded, so a failed Initialize leaves the manager
  // closed.
  db = conn;
  lock = fd;
  g_is_cached = 0;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  seed = std::to_string(std::rand());
  return 0;
}

int UserManager::Close() {
  if (db == nullptr) return 0;
  // Waits until no other thread of this process is inside an operation; the lock file stays open
  // until Destroy.
  UserDbLock guard;
  sqlite3_close(db);
  db = nullptr;
  g_is_cached = 0;
  return 0;
}

void UserManager::Destroy() {
  if (lock < 0) return;
  ::close(lock);
  lock = -1;
}

void UserManager::Finalize() {
  // Returns at once when no connection is open, so Destroy is not reached through here after a
  // bare Close.
  if (db == nullptr) return;
  (void)Close();
  Destroy();
}

// These take no guard of their own; they run on db as it stands and report failure through
// ExecTransactionStatement.
int UserManager::BeginTransaction() { return ExecTransactionStatement("BEGIN TRANSACTION;", "BeginTransaction"); }

int UserManager::EndTransaction() { return ExecTransactionStatement("END TRANSACTION;", "EndTransaction"); }

int UserManager::RollbackTransaction() {
  return ExecTransactionStatement("ROLLBACK TRANSACTION;", "RollbackTransaction");
}

// `work` succeeds only by returning 0; any other value, or a failed END, leads to a rollback and
// -1 (work returning 1 gives ROLLBACK, then -1).
int UserManager::RunInTransaction(const char* operation, const std::function<int()>& work) {
  if (BeginTransaction() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s BeginTransaction fail.\n", operation);
    return -1;
  }
  if (work() == 0) {
    if (EndTransaction() == 0) return 0;
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s EndTransaction fail\n", operation);
  }
  if (RollbackTransaction() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s RollbackTransaction failed\n", operation);
  }
  return -1;
}

// Column order must match the SELECT lists below: name, id, view_id, attribute, uid, gid,
// user_type, watch_path.
int UserManager::ReadUserRow(sqlite3_stmt* stmt, UserInfo* out) {
  UserInfo row;
  const unsigned char* name = sqlite3_column_text(stmt, 0);
  row.name = name != nullptr ? reinterpret_cast<const char*>(name) : "";
  row.id = sqlite3_column_int64(stmt, 1);
  row.view_id = static_cast<uint64_t>(sqlite3_column_int64(stmt, 2));
  row.attribute = sqlite3_column_int(stmt, 3);
  // Read as 64-bit and narrowed, so values past 32 bits keep only their low bits.
  row.uid = static_cast<uint32_t>(sqlite3_column_int64(stmt, 4));
  row.gid = static_cast<uint32_t>(sqlite3_column_int64(stmt, 5));
  row.user_type = sqlite3_column_int(stmt, 6);
  const unsigned char* watch = sqlite3_column_text(stmt, 7);
  row.watch_path = watch != nullptr ? reinterpret_cast<const char*>(watch) : "";
  int result = 0;
  // Share users are stored with a leading "@": "@docs" becomes "docs"; a name without it comes
  // back empty with -1, and the warning names EnumShareUser whichever caller read it.
  if (row.user_type == kShareUser) {
    if (row.name.empty() || row.name[0] != '@') {
      TESS_WARNING(kComponent, "[WARNING] user-mgr(%d): UserManager::EnumShareUser: skipping share user '%s'\n",
                   name != nullptr ? reinterpret_cast<const char*>(name) : "(unknown)");
      // The other columns are still taken; the name cannot be.
      row.name.clear();
      result = -1;
    } else {
      row.name.erase(0, 1);
    }
  }
  *out = std::move(row);
  return result;
}

// Returns the number of rows stepped, skipped ones included: three rows with one malformed share
// name give 3 and append 2; `out` is appended to, never cleared.
int UserManager::QueryUsers(const char* operation, const userdb::SqlText& sql, std::vector<UserInfo>* out) {
  UserDbLock guard;
  userdb::SqlStatement stmt;
  if (PrepareUnderLock(guard, operation, sql, &stmt) < 0) return -1;
  std::vector<UserInfo> rows;
  int rc;
  int read = 0;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    ++read;
    UserInfo user;
    if (ReadUserRow(stmt.get(), &user) == 0) rows.push_back(std::move(user));
  }
  // Rows are gathered locally, so a step error appends nothing to `out`.
  if (rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", operation, rc,
               sqlite3_errmsg(db));
    return -1;
  }
  out->insert(out->end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return read;
}

// Reads only the first row: 1 found, 2 found with a malformed share name (`out` filled, name
// empty), 0 none, -1 error.
int UserManager::FindUser(const char* operation, const userdb::SqlText& sql, UserInfo* out) {
  UserDbLock guard;
  userdb::SqlStatement stmt;
  if (PrepareUnderLock(guard, operation, sql, &stmt) < 0) return -1;
  const int rc = stmt.Step();
  if (rc == SQLITE_ROW) return ReadUserRow(stmt.get(), out) == 0 ? 1 : 2;
  if (rc == SQLITE_DONE) return 0;
  TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", operation, rc,
             sqlite3_errmsg(db));
  return -1;
}

// Runs every statement of `sql` under the guard; 0 or -1 after logging.
int UserManager::RunUpdate(const char* operation, const userdb::SqlText& sql) {
  UserDbLock guard;
  if (!guard.CheckOpen(operation)) return -1;
  std::string message;
  if (const int rc = userdb::SqlExec(db, sql, &message); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_exec(%d): %s\n", operation, rc,
               message.c_str());
    return -1;
  }
  return 0;
}

int UserManager::GetUserByDefaultView(uint64_t view_id, UserInfo* out) {
  const userdb::SqlText sql = userdb::SqlFormat(
      "SELECT name, id, view_id, attribute, uid, gid, user_type, watch_path FROM user_table  WHERE view_id = %llu;",
      static_cast<unsigned long long>(view_id));
  // A row whose share-user name is malformed still counts as found.
  const int rc = FindUser("GetUserByDefaultView", sql, out);
  // A malformed share name (2) still counts as found (1); `out` is left as it was when nothing
  // matched.
  return rc > 0 ? 1 : rc;
}

// Share users are excluded, and the name column compares without case, so "Alice" finds "alice".
int UserManager::GetUser(const ustring& name, UserInfo* out) {
  const userdb::SqlText sql = userdb::SqlFormat(
      "SELECT name, id, view_id, attribute, uid, gid, user_type, watch_path FROM user_table WHERE NOT (user_type = "
      "%d) AND name = %Q;",
      kShareUser, name.c_str());
  const int rc = FindUser("EnumUser", sql, out);
  if (rc < 0) return -1;
  // 0 both when a row was found and when none matched; in the second case `out` is left as it was.
  return rc == 2 ? -1 : 0;
}
