// UserManager's operations on user_table: registering accounts and share
// users (with view-id allocation), removing, renaming, enabling, disabling,
// updating and enumerating them.
#include <cstring>
#include <string>

#include "fsutil/logger.h"
#include "sdk/platform_wrappers.h"
#include "sdk/share.h"
#include "sdk/user.h"
#include "userdb/sql_statement.h"
#include "userdb/user_db_lock.h"
#include "userdb/user_manager.h"

namespace {

// Component tag passed to every log call in this file.
constexpr char kComponent[] = "user_mgr_debug";
// Appended to an account's resolved home path to form its watch path.
constexpr char kSyncFolderName[] = "/Tessarine";
// Column list read by the user queries of this file; the trailing space lets callers append WHERE,
// ORDER BY or LIMIT directly. GetShareUser and the typed EnumUser spell out the same list in full.
constexpr char kUserColumns[] = "SELECT name, id, view_id, attribute, uid, gid, user_type, watch_path FROM user_table ";

// Share users are stored under their share name with a leading '@', e.g. "photo" becomes "@photo".
// The session reader strips the '@' again.
ustring ShareUserName(const ustring& share_name) { return ustring("@" + share_name); }

// Columns of a new user_table row, taken from the platform.
struct NewUserRow {
  int attribute = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  ustring watch_path;
};

// Accepts only '@' followed by at least one character: "@" alone or "photo" is rejected, while
// "@photo" opens the share "photo". The row records the share's path as watch path and flags
// encrypted shares. An empty path is an error.
int DescribeShareUser(const ustring& name, int open_flag, NewUserRow* row) {
  if (name.size() < 2 || name[0] != '@') {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::AddUser: invalid share user name '%s'\n",
               name.c_str());
    return -1;
  }
  const ustring share_name = name.substr(1);
  SDK::Share share;
  if (share.Open(share_name, open_flag) < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::AddUser: failed to open share %s\n",
               share_name.c_str());
    return -1;
  }
  row->attribute = share.IsEncryptionShare() ? UserManager::kAttrEncryptedShare : 0;
  row->watch_path = share.GetPath();
  if (row->watch_path.empty()) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): ORVAShareGet failed: '%s'\n", share_name.c_str());
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): get watch path failed");
    return -1;
  }
  return 0;
}

// Records the account's uid and gid. An account without a home folder succeeds with an empty watch
// path. Otherwise the home path is resolved and "/Tessarine" appended, so a home resolving to
// /volume1/homes/alice is watched at /volume1/homes/alice/Tessarine.
int DescribeAccount(const ustring& name, int open_flag, NewUserRow* row) {
  SDK::User user;
  if (user.Open(name, open_flag) < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::AddUser: failed to open user %s\n", name.c_str());
    return -1;
  }
  row->uid = user.GetUid();
  row->gid = user.GetGid();
  if (!user.HomeExists()) return 0;  // no home folder yet: nothing to watch
  const std::string resolved = SDK::ResolvePath(user.GetHomePath());
  if (resolved.empty()) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): ORVAPathResolve: failed\n");
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): get watch path failed");
    return -1;
  }
  row->watch_path = ustring(resolved + kSyncFolderName);
  return 0;
}

// An UPDATE prepared and stepped once; "done" is success.
int StepOnce(sqlite3* db, const char* operation, const userdb::SqlText& sql) {
  userdb::SqlStatement stmt;
  if (const int rc = stmt.Prepare(db, sql); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_prepare_v2(%d): %s\n", operation, rc,
               sqlite3_errmsg(db));
    return -1;
  }
  if (const int rc = stmt.Step(); rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", operation, rc,
               sqlite3_errmsg(db));
    return -1;
  }
  return 0;
}

// Takes the lock and fails with -1 when the manager is not open, then runs sql through StepOnce.
int LockedStep(const char* operation, const userdb::SqlText& sql) {
  UserDbLock guard;
  if (!guard.CheckOpen(operation)) return -1;
  return StepOnce(UserManager::db, operation, sql);
}

// Deletes in dependency order: tasks first, then sessions, then the user, because each subselect
// finds its ids through rows that the next statement deletes. The first two statements ignore
// user_type, but the last keeps share-user rows. So for a share-user name, the sessions and tasks
// go while the user row stays. No transaction is opened here; callers add one.
userdb::SqlText RemoveUserStatements(const ustring& name) {
  return userdb::SqlFormat(
      "DELETE FROM backup_task_table WHERE session in (SELECT sess_id FROM session_table WHERE uid = (SELECT id "
      "FROM user_table WHERE name = %Q ));DELETE FROM session_table WHERE uid = (SELECT id FROM user_table WHERE "
      "name = %Q );DELETE FROM user_table WHERE name = %Q AND NOT (user_type = %d);",
      name.c_str(), name.c_str(), name.c_str(), UserManager::kShareUser);
}

}  // namespace

int UserManager::AddUser(const ustring& name, int user_type, int open_flag) {
  // The account or share is looked up before the lock is taken: the lookup
  // may ask the cache daemon, and no process may wait on the user database
  // for another process's answer.
  NewUserRow row;
  // The share form and the account form fill different columns of row.
  const int rc_describe = user_type == kShareUser ? DescribeShareUser(name, open_flag, &row)
                                                  : DescribeAccount(name, open_flag, &row);
  if (rc_describe < 0) return -1;
  UserDbLock guard;
  if (!guard.CheckOpen("AddUser")) return -1;

  // The new row takes the counter as its view id; the counter moves only
  // when the insert took effect, so an existing name consumes no id.
  const userdb::SqlText sql = userdb::SqlFormat(
      "BEGIN;INSERT OR IGNORE INTO user_table (name, attribute, view_id, uid, gid, user_type, watch_path) VALUES "
      "(%Q, %d, (SELECT value FROM config_table WHERE key = 'view_id'), %u, %u, %u, %Q);UPDATE config_table SET "
      "value = value + 1 WHERE changes() = 1 AND key = 'view_id';END;",
      name.c_str(), row.attribute, row.uid, row.gid, static_cast<unsigned>(user_type), row.watch_path.c_str());
  std::string message;
  if (const int rc = userdb::SqlExec(db, sql, &message); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::AddUser: sqlite3_exec(%d): %s\n", rc,
               message.c_str());
    return -1;
  }
  // sqlite3_changes reports the last completed UPDATE, the counter bump. It returns 1 when a new
  // row was inserted and 0 when the name already existed.
  return sqlite3_changes(db);
}

// Stores the share under its '@' name.
int UserManager::AddShareUser(const ustring& share_name) { return AddUser(ShareUserName(share_name), kShareUser, 1); }

int UserManager::RemoveUser(const ustring& name) {
  const userdb::SqlText statements = RemoveUserStatements(name);
  if (!statements) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::RemoveUser: cannot build the statements\n");
    return -1;
  }
  // Wraps the three statements of RemoveUserStatements in one transaction.
  return RunUpdate("RemoveUser", "BEGIN TRANSACTION; " + *statements + "END TRANSACTION; ");
}

// Takes no lock and opens no transaction; the statements join whatever transaction the connection
// has open. Unlike RemoveUser, it does not check that the statement text could be built.
int UserManager::RemoveUserNoTransaction(const UserInfo& user) {
  std::string message;
  if (const int rc = userdb::SqlExec(db, RemoveUserStatements(user.name), &message); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_exec(%d): %s\n", "RemoveUserNoTransaction",
               rc, message.c_str());
    return -1;
  }
  return 0;
}

// Removes tasks, sessions and users of one type in one transaction. Unlike RemoveUserStatements,
// the last delete has no share-user exception, so passing kShareUser removes share users too.
int UserManager::RemoveUsersByType(int user_type) {
  return RunUpdate(
      "RemoveUsersByType",
      userdb::SqlFormat("BEGIN TRANSACTION; DELETE FROM backup_task_table WHERE session IN (SELECT sess_id FROM "
                        "session_table WHERE uid in (SELECT id FROM user_table WHERE user_type = %d));DELETE FROM "
                        "session_table WHERE uid in (SELECT id FROM user_table WHERE user_type = %d);DELETE FROM "
                        "user_table WHERE user_type = %d;END TRANSACTION;",
                        user_type, user_type, user_type));
}

// The same three deletes as RemoveUsersByType, but without an enclosing transaction and with the
// type formatted as unsigned.
int UserManager::DeleteUserByUserType(unsigned user_type) {
  return RunUpdate(
      "DeleteUserByUserType",
      userdb::SqlFormat("DELETE FROM backup_task_table WHERE session IN (SELECT sess_id FROM session_table WHERE uid "
                        "in (SELECT id FROM user_table WHERE user_type = %u));DELETE FROM session_table WHERE uid in "
                        "(SELECT id FROM user_table WHERE user_type = %u);DELETE FROM user_table WHERE user_type = %u;",
                        user_type, user_type, user_type));
}

// user.name is taken without its '@' and the prefix added here. The rotate setting of the share's
// view is deleted before the user row, because its subselect looks up view_id through that row.
int UserManager::RemoveShareUser(const UserInfo& user) {
  const ustring stored = ShareUserName(user.name);
  return RunUpdate("RemoveShareUser",
                   userdb::SqlFormat("DELETE FROM rotate_setting_table WHERE view_id = \t(SELECT view_id FROM "
                                     "user_table WHERE name = %Q AND (user_type = %d)); DELETE FROM user_table WHERE "
                                     "name = %Q AND (user_type = %d);",
                                     stored.c_str(), kShareUser, stored.c_str(), kShareUser));
}

int UserManager::RenameUser(const ustring& old_name, const ustring& new_name) {
  return RunUpdate("RenameUser", userdb::SqlFormat("UPDATE user_table SET name = %Q WHERE name = %Q;",
                                                   new_name.c_str(), old_name.c_str()));
}

int UserManager::RenameShareUser(const ustring& old_share, const ustring& new_share) {
  return RenameUser(ShareUserName(old_share), ShareUserName(new_share));
}

// ORs one flag into attribute and keeps every other bit; expired selects kAttrExpired instead of
// kAttrDisabled.
int UserManager::DisableUser(const ustring& name, bool expired) {
  return LockedStep("DisableUser", userdb::SqlFormat("UPDATE user_table SET attribute = attribute | %d WHERE name = %Q;",
                                                     expired ? kAttrExpired : kAttrDisabled, name.c_str()));
}

// ANDs with the complement of one flag, which clears only that bit and leaves the rest as they
// were.
int UserManager::EnableUser(const ustring& name, bool expired) {
  return LockedStep("EnableUser",
                    userdb::SqlFormat("UPDATE user_table SET attribute = (attribute & %d) WHERE name = %Q ;",
                                      ~(expired ? kAttrExpired : kAttrDisabled), name.c_str()));
}

// Matches only LDAP and domain users; other types with the same name are left alone.
int UserManager::DisableDirectoryUser(const ustring& name) {
  return LockedStep("DisableDirectoryUser",
                    userdb::SqlFormat("UPDATE user_table SET attribute = attribute | %d WHERE name = %Q AND "
                                      "(user_type=%d OR user_type=%d);",
                                      kAttrDirectoryDisabled, name.c_str(), kLdapUser, kDomainUser));
}

int UserManager::EnableDirectoryUser(const ustring& name) {
  return LockedStep("EnableDirectoryUser",
                    userdb::SqlFormat("UPDATE user_table SET attribute = (attribute & %d) WHERE name = %Q AND "
                                      "(user_type=%d OR user_type=%d);",
                                      ~kAttrDirectoryDisabled, name.c_str(), kLdapUser, kDomainUser));
}

int UserManager::DisableShareUser(const ustring& share_name, bool expired) {
  return DisableUser(ShareUserName(share_name), expired);
}

int UserManager::EnableShareUser(const ustring& share_name, bool expired) {
  return EnableUser(ShareUserName(share_name), expired);
}

// Overwrites the whole attribute, unlike the Enable and Disable calls, which change single bits.
int UserManager::SetUserAttribute(const ustring& name, int attribute) {
  return RunUpdate("SetUserAttribute",
                   userdb::SqlFormat("UPDATE user_table SET attribute = %d WHERE name = %Q;", attribute, name.c_str()));
}

// These updates address the row by view_id instead of by name.
int UserManager::UpdateUserAttrAndGid(uint64_t view_id, int attribute, uint32_t gid) {
  return RunUpdate("UpdateUserAttrAndGid",
                   userdb::SqlFormat("UPDATE user_table SET attribute = %d, gid = %u WHERE view_id = %llu; ",
                                     attribute, gid, static_cast<unsigned long long>(view_id)));
}

int UserManager::UpdateUserName(uint64_t view_id, const ustring& name) {
  return RunUpdate("UpdateUserName", userdb::SqlFormat("UPDATE user_table SET name = %Q WHERE view_id = %llu; ",
                                                       name.c_str(), static_cast<unsigned long long>(view_id)));
}

int UserManager::UpdateWatchPath(uint64_t view_id, const ustring& path) {
  return RunUpdate("UpdateWatchPath", userdb::SqlFormat("UPDATE user_table SET watch_path = %Q WHERE view_id = %llu; ",
                                                        path.c_str(), static_cast<unsigned long long>(view_id)));
}

int UserManager::UpdateWatchPathAndName(uint64_t view_id, const ustring& path, const ustring& name) {
  const auto view = static_cast<unsigned long long>(view_id);
  // Path and name change together in one transaction.
  return RunUpdate("UpdateWatchPathAndName",
                   userdb::SqlFormat("BEGIN TRANSACTION; UPDATE user_table SET watch_path = %Q WHERE view_id = %llu; "
                                     "UPDATE user_table SET name = %Q WHERE view_id = %llu; END TRANSACTION; ",
                                     path.c_str(), view, name.c_str(), view));
}

int UserManager::GetShareUser(const ustring& share_name, UserInfo* out) {
  const ustring stored = ShareUserName(share_name);
  const userdb::SqlText sql = userdb::SqlFormat(
      "SELECT name, id, view_id, attribute, uid, gid, user_type, watch_path FROM user_table  where (user_type = %d) "
      "AND name = %Q;",
      kShareUser, stored.c_str());
  const int rc = FindUser("GetShareUser", sql, out);
  if (rc < 0) return -1;
  // A FindUser result of 2 is reported as -1. Other non-negative results, found or not found,
  // become 0.
  return rc == 2 ? -1 : 0;
}

// Pages through users without an ORDER BY, advancing *offset by the rows read. limit and *offset
// go into LIMIT and OFFSET as unsigned numbers.
int UserManager::EnumUser(std::vector<UserInfo>* out, unsigned limit, unsigned* offset, bool exclude_shares) {
  const userdb::SqlText sql =
      exclude_shares
          ? userdb::SqlFormat("%s WHERE NOT (user_type = %d) LIMIT %u OFFSET %u;", kUserColumns, kShareUser, limit,
                              *offset)
          : userdb::SqlFormat("%s LIMIT %u OFFSET %u;", kUserColumns, limit, *offset);
  const int read = QueryUsers("EnumUser", sql, out);
  if (read < 0) return -1;
  *offset += static_cast<unsigned>(read);
  return read;
}

int UserManager::EnumUser(std::vector<UserInfo>* out) {
  return QueryUsers("EnumUser", kUserColumns, out) < 0 ? -1 : 0;
}

int UserManager::EnumUser(int user_type, std::vector<UserInfo>* out) {
  const userdb::SqlText sql = userdb::SqlFormat(
      "SELECT name, id, view_id, attribute, uid, gid, user_type, watch_path FROM user_table WHERE user_type = %d;",
      user_type);
  return QueryUsers("EnumUser", sql, out) < 0 ? -1 : 0;
}

// An empty direction leaves "ORDER BY name " with no keyword, which SQLite treats as ascending.
// strcasecmp lets "desc" through, but only the fixed upper-case keyword enters the statement.
int UserManager::EnumShareUser(std::vector<UserInfo>* out, const ustring& direction) {
  // The direction becomes part of the statement, so only the two SQL
  // directions (or none) are accepted.
  const char* keyword = nullptr;
  if (direction.empty()) {
    keyword = "";
  } else if (strcasecmp(direction.c_str(), "ASC") == 0) {
    keyword = "ASC";
  } else if (strcasecmp(direction.c_str(), "DESC") == 0) {
    keyword = "DESC";
  } else {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::EnumShareUser: invalid sort direction '%s'\n",
               direction.c_str());
    return -1;
  }
  const std::string order = std::string("ORDER BY name ") + keyword;
  const userdb::SqlText sql =
      userdb::SqlFormat("%s WHERE (user_type = %d) %s;", kUserColumns, kShareUser, order.c_str());
  return QueryUsers("EnumShareUser", sql, out) < 0 ? -1 : 0;
}

int UserManager::GetEnabledCount(int* count, int selector) {
  std::string sql = "SELECT count(*) FROM user_table WHERE (attribute & 9) = 0";
  // Only the two count flags of selector matter. With exactly one set, the count is limited to
  // that kind; with both or neither set, no type filter is added and every kind is counted.
  const int kind = selector & (kCountUsers | kCountShares);
  if (kind == kCountUsers) sql += " AND NOT (user_type = " + std::to_string(kShareUser) + " )";
  if (kind == kCountShares) sql += " AND (user_type = " + std::to_string(kShareUser) + " )";
  UserDbLock guard;
  userdb::SqlStatement stmt;
  if (PrepareUnderLock(guard, "GetEnabledCount", sql, &stmt) < 0) return -1;
  if (const int rc = stmt.Step(); rc != SQLITE_ROW) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", "GetEnabledCount", rc,
               sqlite3_errmsg(db));
    return -1;
  }
  *count = static_cast<int>(stmt.Int64(0));
  return 0;
}

int UserManager::CollectUserData(std::vector<UserSummary>* out) {
  UserDbLock guard;
  userdb::SqlStatement stmt;
  if (PrepareUnderLock(guard, "CollectUserData",
                       "SELECT ut.id AS id, ut.attribute AS attribute, ut.user_type AS type, ut.name AS name, "
                       "COUNT(st.sess_id) AS session_count FROM user_table AS ut LEFT JOIN session_table AS st ON "
                       "ut.id = st.uid GROUP BY ut.id;",
                       &stmt) < 0) {
    return -1;
  }
  std::vector<UserSummary> rows;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    UserSummary row;
    row.id = stmt.Int64(0);
    row.attribute = static_cast<int32_t>(stmt.Int64(1));
    row.type = static_cast<int32_t>(stmt.Int64(2));
    row.name = stmt.Text(3);
    row.session_count = stmt.Int64(4);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::%s: sqlite3_step(%d): %s\n", "CollectUserData", rc,
               sqlite3_errmsg(db));
    return -1;
  }
  out->insert(out->end(), rows.begin(), rows.end());
  return 0;
}
