// UserManager's operations on session_table and backup_task_table: client
// sessions with their ids, and the folders each session backs up.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fsutil/logger.h"
#include "fsutil/string_util.h"
#include "userdb/sql_statement.h"
#include "userdb/user_db_lock.h"
#include "userdb/user_manager.h"

namespace {

// Component tag passed to every log call in this file.
constexpr char kComponent[] = "user_mgr_debug";
// Shared head of every session query: fourteen columns whose positions ReadSessionRow reads by
// index, so a column added or moved here must be matched there. It ends with a space so callers
// can append a WHERE clause directly, and the join condition st.uid = ut.id is left to each
// caller.
constexpr char kSessionColumns[] =
    "SELECT ut.view_id, ut.name, ut.attribute, st.ctime, st.client, st.ip, st.sess_id, st.group_id, ut.uid, ut.gid, "
    "ut.user_type, ut.watch_path, st.client_type, st.client_platform FROM session_table as st, user_table as ut ";

// Whether `column` names a column that sessions may be ordered by: a column
// of the session list, or a column of either table with its alias.
bool IsSessionOrderColumn(std::string_view column) {
  // Names accepted without a prefix: the fourteen output columns of kSessionColumns, which ORDER
  // BY resolves against the result.
  static constexpr std::string_view kResultColumns[] = {
      "view_id", "name", "attribute", "ctime",   "client",     "ip",          "sess_id",
      "group_id", "uid", "gid",       "user_type", "watch_path", "client_type", "client_platform"};
  // Columns accepted after the "st." prefix; name is not among them, so "st.name" is rejected.
  static constexpr std::string_view kSessionTable[] = {"uid",     "attribute",   "group_id",       "client", "ip",
                                                       "ctime",   "sess_id",     "client_type",    "client_platform"};
  // Columns accepted after the "ut." prefix.
  static constexpr std::string_view kUserTable[] = {"id",  "attribute", "view_id",   "name",
                                                    "uid", "gid",       "user_type", "watch_path"};
  // Exact, case-sensitive match. An empty name matches no entry, so an empty order column is
  // rejected.
  auto listed = [](std::string_view name, const auto& list) {
    for (std::string_view entry : list) {
      if (entry == name) return true;
    }
    return false;
  };
  // The prefix is stripped before the lookup, so "st.client" checks "client" against
  // kSessionTable. A bare "client; DROP TABLE user_table" starts with neither prefix and matches
  // no result column, so it is rejected.
  if (column.starts_with("st.")) return listed(column.substr(3), kSessionTable);
  if (column.starts_with("ut.")) return listed(column.substr(3), kUserTable);
  return listed(column, kResultColumns);
}

// Fills out from the current row of a statement built on kSessionColumns; index i here is the i-th
// column of that list. Every field is overwritten, so one SessionInfo may be reused from row to
// row.
void ReadSessionRow(const userdb::SqlStatement& stmt, SessionInfo* out) {
  out->view_id = static_cast<uint64_t>(stmt.Int64(0));
  out->name = stmt.Text(1);
  out->attribute = static_cast<int32_t>(stmt.Int64(2));
  out->ctime = static_cast<int>(stmt.Int64(3));
  out->client = stmt.Text(4);
  out->ip = stmt.Text(5);
  out->sess_id = stmt.Text(6);
  out->group_id = stmt.Int64(7);
  out->uid = static_cast<uint32_t>(stmt.Int64(8));
  out->gid = static_cast<uint32_t>(stmt.Int64(9));
  out->user_type = static_cast<int32_t>(stmt.Int64(10));
  out->watch_path = stmt.Text(11);
  out->client_type = static_cast<int>(stmt.Int64(12));
  out->client_platform = stmt.Text(13);
  // Share users are stored with a leading '@' (see ShareUserName in the user operations). It is
  // stripped here so callers see the share name, e.g. "@photo" becomes "photo". Names of other
  // user types keep any '@'.
  if (out->user_type == UserManager::kShareUser && !out->name.empty() && out->name[0] == '@') out->name.erase(0, 1);
}

}  // namespace

// A session id is the hex MD5 digest of a rand() value joined with seed: 32 lowercase hex
// characters. An empty result marks a digest failure, and both callers check for it.
ustring UserManager::NewSessionId() {
  // Called under the lock: rand() is shared process state.
  const std::string text = std::to_string(std::rand()) + ":" + seed;
  std::string hex;
  if (MD5HexDigest(text, &hex) < 0) return ustring();
  return ustring(hex);
}

int UserManager::CreateSession(const ustring& name, const ustring& client, const ustring& ip, int client_type,
                               const ustring& client_platform, ustring* sess_id) {
  // Taken before NewSessionId so that its rand() call runs under the lock, as that function
  // requires.
  UserDbLock guard;
  if (!guard.CheckOpen("CreateSession")) return -1;
  const ustring id = NewSessionId();
  if (id.empty()) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: cannot make a session id\n", "CreateSession");
    return -1;
  }
  // uid comes from a subselect, so an unknown name stores a row with a NULL uid instead of
  // failing. Such a session is then invisible to GetSession and EnumSession, whose joins need
  // st.uid = ut.id. group_id is always 1, ctime is not set here, and %Q quotes each text value.
  const userdb::SqlText sql = userdb::SqlFormat(
      "INSERT INTO session_table (sess_id, client, ip, group_id, client_type, client_platform, uid) VALUES "
      "(%Q, %Q, %Q, 1, %d, %Q, (SELECT id FROM user_table WHERE name = %Q )); ",
      id.c_str(), client.c_str(), ip.c_str(), client_type, client_platform.c_str(), name.c_str());
  std::string message;
  if (const int rc = userdb::SqlExec(db, sql, &message); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CreateSession: sqlite3_exec(%d): %s\n", rc,
               message.c_str());
    return -1;
  }
  *sess_id = id;
  return 0;
}

int UserManager::UpdateClient(const ustring& old_id, const ustring& client, int client_type,
                              const ustring& client_platform, ustring* new_id) {
  UserDbLock guard;
  if (!guard.CheckOpen("UpdateClient")) return -1;
  // The session gets a fresh id; the old one is not reused.
  const ustring id = NewSessionId();
  if (id.empty()) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: cannot make a session id\n", "UpdateClient");
    return -1;
  }
  // One transaction renames the session and repoints its backup tasks, so tasks are never left on
  // an id that no longer exists. Columns not named here (ip, group_id, ctime) keep their values.
  // If no row holds old_id, both updates change nothing and the call still returns 0 with a new
  // id.
  const userdb::SqlText sql = userdb::SqlFormat(
      "BEGIN TRANSACTION; UPDATE session_table SET client = %Q, sess_id = %Q, client_type = %d, client_platform = %Q "
      "WHERE sess_id = %Q; UPDATE backup_task_table SET session = %Q WHERE session = %Q; END TRANSACTION",
      client.c_str(), id.c_str(), client_type, client_platform.c_str(), old_id.c_str(), id.c_str(), old_id.c_str());
  std::string message;
  if (const int rc = userdb::SqlExec(db, sql, &message); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::UpdateClient: sqlite3_exec(%d): %s\n", rc,
               message.c_str());
    return -1;
  }
  *new_id = id;
  return 0;
}

int UserManager::UpdateClientType(const ustring& sess_id, int client_type) {
  // client_type is an int and is spliced in as digits; the id goes through SqlQuote.
  return RunUpdate("UpdateClientType", "UPDATE session_table SET client_type = " + std::to_string(client_type) +
                                           " WHERE sess_id =" + userdb::SqlQuote(sess_id) + ";");
}

// Returns 1 and fills out when the session exists and its uid joins a user_table row. Returns 0
// with out untouched when nothing matches, and -1 on a prepare or step error. Only the first
// matching row is read.
int UserManager::GetSession(const ustring& sess_id, SessionInfo* out) {
  // The statement is formatted before the lock is taken; only preparing and stepping happen under
  // it.
  const userdb::SqlText sql =
      userdb::SqlFormat("%sWHERE st.sess_id = %Q AND st.uid = ut.id;", kSessionColumns, sess_id.c_str());
  UserDbLock guard;
  userdb::SqlStatement stmt;
  if (PrepareUnderLock(guard, "GetSession", sql, &stmt) < 0) return -1;
  const int rc = stmt.Step();
  if (rc == SQLITE_ROW) {
    ReadSessionRow(stmt, out);
    return 1;
  }
  if (rc == SQLITE_DONE) {
    TESS_INFO(kComponent, "[INFO] user-mgr(%d): UserManager::GetSession:: cannot file record for session %s\n",
              sess_id.c_str());
    return 0;
  }
  TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", "GetSession", rc,
             sqlite3_errmsg(db));
  return -1;
}

namespace {

// Runs a kSessionColumns query to the end and returns the number of rows read. Rows are gathered
// locally and appended to out only after SQLITE_DONE, so a step error leaves out unchanged.
// Entries already in out are kept.
int QuerySessions(const userdb::SqlText& sql, std::vector<SessionInfo>* out) {
  UserDbLock guard;
  userdb::SqlStatement stmt;
  if (PrepareUnderLock(guard, "EnumSession", sql, &stmt) < 0) return -1;
  std::vector<SessionInfo> rows;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    SessionInfo row;
    ReadSessionRow(stmt, &row);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", "EnumSession", rc,
               sqlite3_errmsg(UserManager::db));
    return -1;
  }
  out->insert(out->end(), rows.begin(), rows.end());
  return static_cast<int>(rows.size());
}

// Reads one page of at most limit sessions, optionally only those of user_name, starting at
// *offset. It then advances *offset by the rows read so that repeated calls walk the list. For
// example, with two matching sessions and limit 1, the calls return 1, 1 and then 0.
int EnumSessionPage(std::vector<SessionInfo>* out, unsigned limit, unsigned* offset, const ustring& order_column,
                    bool descending, const ustring* user_name) {
  // The order column is placed into the statement as a name, so only known
  // column names are accepted.
  if (!IsSessionOrderColumn(order_column)) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::EnumSession: invalid order column '%s'\n",
               order_column.c_str());
    return -1;
  }
  // Only these two fixed words ever reach the ORDER BY clause.
  const char* direction = descending ? "DESC" : "ASC";
  // %q escapes quotes but adds none, so the checked column name lands in the statement as a bare
  // identifier rather than a string literal.
  const userdb::SqlText sql =
      user_name == nullptr
          ? userdb::SqlFormat("%sWHERE ut.id = st.uid ORDER BY %q %q LIMIT %u OFFSET %u;", kSessionColumns,
                              order_column.c_str(), direction, limit, *offset)
          : userdb::SqlFormat("%sWHERE ut.id = st.uid AND ut.name = %Q ORDER BY %q %q LIMIT %u OFFSET %u;",
                              kSessionColumns, user_name->c_str(), order_column.c_str(), direction, limit, *offset);
  const int read = QuerySessions(sql, out);
  if (read < 0) return -1;
  *offset += static_cast<unsigned>(read);
  return read;
}

// count(*) always yields exactly one row, so anything but SQLITE_ROW is an error. *count is
// written only on success.
int CountRows(const char* operation, const userdb::SqlText& sql, int* count) {
  UserDbLock guard;
  userdb::SqlStatement stmt;
  if (PrepareUnderLock(guard, operation, sql, &stmt) < 0) return -1;
  if (const int rc = stmt.Step(); rc != SQLITE_ROW) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", operation, rc,
               sqlite3_errmsg(UserManager::db));
    return -1;
  }
  *count = static_cast<int>(stmt.Int64(0));
  return 0;
}

}  // namespace

int UserManager::EnumSession(std::vector<SessionInfo>* out, unsigned limit, unsigned* offset,
                             const ustring& order_column, bool descending) {
  return EnumSessionPage(out, limit, offset, order_column, descending, nullptr);
}

int UserManager::EnumSession(std::vector<SessionInfo>* out, unsigned limit, unsigned* offset,
                             const ustring& order_column, bool descending, const ustring& user_name) {
  return EnumSessionPage(out, limit, offset, order_column, descending, &user_name);
}

int UserManager::GetSessionCount(int* count) {
  return CountRows("GetSessionCount", "SELECT count(*) FROM session_table;", count);
}

// An unknown user_name makes the subselect NULL, which equals no uid, so the count is 0 rather
// than an error.
int UserManager::GetSessionCount(int* count, const ustring& user_name) {
  return CountRows("GetSessionCount",
                   userdb::SqlFormat("SELECT COUNT(*) FROM session_table AS st WHERE st.uid = (SELECT id FROM "
                                     "user_table AS ut WHERE ut.name = %Q);",
                                     user_name.c_str()),
                   count);
}

// The session row and its tasks are deleted in one transaction.
int UserManager::RemoveSession(const ustring& sess_id) {
  return RunUpdate("RemoveSession",
                   userdb::SqlFormat("BEGIN TRANSACTION;DELETE FROM session_table WHERE sess_id = %Q;DELETE FROM "
                                     "backup_task_table WHERE session = %Q;END TRANSACTION",
                                     sess_id.c_str(), sess_id.c_str()));
}

// Removes every session of the named user, together with their tasks. Tasks go first because their
// subselect finds the session ids through the session_table rows that the second statement
// deletes.
int UserManager::RemoveSession(const UserInfo& user) {
  return RunUpdate("RemoveSession",
                   userdb::SqlFormat("DELETE FROM backup_task_table WHERE session IN (SELECT sess_id FROM "
                                     "session_table WHERE uid in (select id from user_table where name = %Q));DELETE "
                                     "FROM session_table WHERE uid = (select id from user_table where name = %Q);",
                                     user.name.c_str(), user.name.c_str()));
}

// Empties both tables, including sessions whose uid is NULL.
int UserManager::RemoveAllSessions() {
  return RunUpdate("RemoveSession",
                   "BEGIN TRANSACTION; DELETE FROM session_table; DELETE FROM backup_task_table; END TRANSACTION;");
}

// An empty sess_id selects the tasks of every session. Rows are appended to out in whatever order
// SQLite returns them, since no ORDER BY fixes one, and only after the whole result was read. The
// return value is 0, not the count.
int UserManager::GetBackupTasks(const ustring& sess_id, std::vector<BackupTask>* out) {
  std::string sql = "SELECT view_id, session, relative_path, is_readonly FROM backup_task_table";
  if (!sess_id.empty()) sql += " WHERE session = " + userdb::SqlQuote(sess_id);
  UserDbLock guard;
  userdb::SqlStatement stmt;
  if (PrepareUnderLock(guard, "GetBackupTasks", sql, &stmt) < 0) return -1;
  std::vector<BackupTask> rows;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    BackupTask task;
    task.view_id = static_cast<uint64_t>(stmt.Int64(0));
    task.session = stmt.Text(1);
    task.relative_path = stmt.Text(2);
    task.is_readonly = stmt.Int64(3);
    rows.push_back(std::move(task));
  }
  if (rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", "GetBackupTasks", rc,
               sqlite3_errmsg(db));
    return -1;
  }
  out->insert(out->end(), rows.begin(), rows.end());
  return 0;
}

// Replaces all tasks of sess_id with tasks: the delete and every insert run inside
// RunInTransaction, and when a statement fails the lambda returns -1 and the earlier tasks remain.
// An empty tasks clears the session's tasks. Each row's session column is sess_id;
// BackupTask::session is not read.
int UserManager::SetSessionTasks(const ustring& sess_id, const std::vector<BackupTask>& tasks) {
  UserDbLock guard;
  if (!guard.CheckOpen("SetSessionTasks")) return -1;
  return RunInTransaction("SetSessionTasks", [&] {
    // Quoted once, then reused for the delete and every insert.
    const std::string quoted_id = userdb::SqlQuote(sess_id);
    std::string message;
    std::string sql = "DELETE FROM backup_task_table WHERE session = " + quoted_id + ";";
    if (const int rc = userdb::SqlExec(db, sql, &message); rc != SQLITE_OK) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SessionTasks: sqlite3_exec(%d): %s\n", rc,
                 message.c_str());
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): sql = %s\n", sql.c_str());
      return -1;
    }
    for (const BackupTask& task : tasks) {
      // relative_path goes through SqlQuote, so a quote, as in "/b's folder", stays part of the
      // value.
      sql = "INSERT INTO backup_task_table (session, view_id, relative_path, is_readonly) VALUES (" + quoted_id +
            ", " + std::to_string(task.view_id) + ", " + userdb::SqlQuote(task.relative_path) + ", " +
            std::to_string(task.is_readonly) + ");";
      if (const int rc = userdb::SqlExec(db, sql, &message); rc != SQLITE_OK) {
        TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SetSessionTasks: sqlite3_exec(%d): %s\n", rc,
                   message.c_str());
        TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): sql = %s\n", sql.c_str());
        return -1;
      }
    }
    return 0;
  });
}

// Lists the relative paths that sessions other than sess_id already back up into view_id; an empty
// sess_id drops that filter and lists the paths of every session. For example, if session a backs
// up /docs and session b backs up /photos, both in view 1, then sess_id a yields /photos.
int UserManager::GetConflictPaths(const ustring& sess_id, uint64_t view_id, std::vector<ustring>* out) {
  std::string sql = "SELECT relative_path FROM backup_task_table WHERE ";
  // The trailing AND joins this filter to the view_id condition appended next.
  if (!sess_id.empty()) sql += "session != " + userdb::SqlQuote(sess_id) + " AND ";
  sql += " view_id = " + std::to_string(view_id) + ";";
  UserDbLock guard;
  userdb::SqlStatement stmt;
  if (PrepareUnderLock(guard, "GetConflictPaths", sql, &stmt) < 0) return -1;
  std::vector<ustring> rows;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) rows.push_back(stmt.Text(0));
  if (rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", "GetConflictPaths", rc,
               sqlite3_errmsg(db));
    return -1;
  }
  out->insert(out->end(), rows.begin(), rows.end());
  return 0;
}
