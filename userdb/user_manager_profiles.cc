// UserManager's filter profiles (profile_table and the two tables that apply
// profiles to accounts and to views) and version-rotation settings.
#include <string>

#include "fsutil/logger.h"
#include "userdb/sql_statement.h"
#include "userdb/user_db_lock.h"
#include "userdb/user_manager.h"

namespace {

constexpr char kComponent[] = "user_mgr_debug";

// Runs one profile statement on the open connection; no lock of its own.
int ExecProfileStatement(const std::string& sql) {
  std::string message;
  if (const int rc = userdb::SqlExec(UserManager::db, sql, &message); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): sqlite3_exec(%d): %s %s", rc, message.c_str(), sql.c_str());
    return -1;
  }
  return 0;
}

// Takes the lock and refuses with -1, without running anything, when CheckOpen fails. The guard
// releases the lock on return.
int LockedProfileStatement(const char* operation, const std::string& sql) {
  UserDbLock guard;
  if (!guard.CheckOpen(operation)) return -1;
  return ExecProfileStatement(sql);
}

// Runs a query under the lock and hands every row to `read_row`. 0 or -1.
template <typename ReadRow>
int QueryRows(const char* operation, const std::string& sql, ReadRow read_row) {
  UserDbLock guard;
  if (!guard.CheckOpen(operation)) return -1;
  userdb::SqlStatement stmt;
  if (const int rc = stmt.Prepare(UserManager::db, sql); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): sqlite3_prepare_v2(%d): %s sql = %s\n", rc,
               sqlite3_errmsg(UserManager::db), sql.c_str());
    return -1;
  }
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) read_row(stmt);
  if (rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): sqlite3_step(%d): %s\n", rc, sqlite3_errmsg(UserManager::db));
    return -1;
  }
  return 0;
}

}  // namespace

int UserManager::InsertRotateSettingTable(uint64_t view_id, int rotate_cnt, const ustring& policy) {
  // The policy is a text value like any other: quoted, so that it can only
  // ever be stored as itself.
  const std::string sql =
      "INSERT OR REPLACE INTO rotate_setting_table (view_id, rotate_cnt, rotate_policy) VALUES \t(" +
      std::to_string(view_id) + ", " + std::to_string(rotate_cnt) + ", " + userdb::SqlQuote(policy) + "); ";
  UserDbLock guard;
  if (!guard.CheckOpen("InsertRotateSettingTable")) return -1;
  std::string message;
  if (const int rc = userdb::SqlExec(db, sql, &message); rc != SQLITE_OK) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::InsertRotateSettingTable: sqlite3_exec(%d): %s\n", rc,
               message.c_str());
    return -1;
  }
  return 0;
}

int UserManager::QueryRotateSettingTable(uint64_t view_id, int* rotate_cnt, ustring* policy) {
  const std::string sql =
      "SELECT rotate_cnt, rotate_policy FROM rotate_setting_table WHERE view_id = " + std::to_string(view_id) + ";";
  // Only the first row is taken. The values stay in locals, so `*rotate_cnt` and `*policy` keep
  // their old contents on 0 and -1.
  bool found = false;
  int count = 0;
  ustring text;
  const int rc = QueryRows("QueryRotateSettingTable", sql, [&](const userdb::SqlStatement& stmt) {
    if (found) return;
    found = true;
    // The stored value is read as 64 bits and narrowed to int.
    count = static_cast<int>(stmt.Int64(0));
    text = stmt.Text(1);
  });
  if (rc < 0) return -1;
  if (!found) return 0;
  *rotate_cnt = count;
  *policy = text;
  return 1;
}

int UserManager::RemoveViewProfiles(uint64_t view_id) {
  // Only the view links go. Profile rows and their account links in profile_apply_table stay.
  return LockedProfileStatement(
      "RemoveViewProfiles", "DELETE FROM profile_apply_view_table WHERE view_id = " + std::to_string(view_id) + ";");
}

int UserManager::ApplyProfilesToView(uint64_t view_id, int mask) {
  // Links each profile whose attribute shares any bit with `mask`: mask 2 matches attributes 2 and
  // 6 but not 0 or 4. INSERT OR IGNORE keeps a repeated call from adding rows.
  return LockedProfileStatement("ApplyProfilesToView",
                                "INSERT OR IGNORE INTO profile_apply_view_table (profile_id, view_id) SELECT id, " +
                                    std::to_string(view_id) + " FROM profile_table WHERE attribute & " +
                                    std::to_string(mask) + ";");
}

int UserManager::ListProfiles(std::vector<ProfileInfo>* out) {
  std::vector<ProfileInfo> rows;
  const int rc = QueryRows("ListProfiles", "SELECT id, name, context, attribute FROM profile_table;",
                           [&](const userdb::SqlStatement& stmt) {
                             ProfileInfo profile;
                             profile.id = stmt.Int64(0);
                             profile.name = stmt.Text(1);
                             profile.context = stmt.Text(2);
                             profile.attribute = static_cast<int32_t>(stmt.Int64(3));
                             rows.push_back(std::move(profile));
                           });
  if (rc < 0) return -1;
  // Appends to `*out` rather than replacing its contents.
  out->insert(out->end(), rows.begin(), rows.end());
  return 0;
}

int UserManager::ListProfileAssignments(std::map<uint64_t, std::vector<int64_t>>* out) {
  std::map<uint64_t, std::vector<int64_t>> rows;
  const int rc = QueryRows("ListProfileAssignments", "SELECT user_id, profile_id FROM profile_apply_table;",
                           [&](const userdb::SqlStatement& stmt) {
                             rows[static_cast<uint64_t>(stmt.Int64(0))].push_back(stmt.Int64(1));
                           });
  if (rc < 0) return -1;
  // Merges per uid: ids are appended to whatever `*out` already holds for that uid, in row order.
  for (auto& [uid, ids] : rows) {
    auto& target = (*out)[uid];
    target.insert(target.end(), ids.begin(), ids.end());
  }
  return 0;
}

namespace {

// Both queries place the profile id in column 8, after the eight user columns that `read_user`
// reads. Rows that `read_user` rejects are dropped without a message, and the rest are grouped by
// profile id.
int ListUsersWithProfile(const char* operation, const std::string& sql,
                         std::map<int64_t, std::vector<UserInfo>>* out,
                         int (*read_user)(sqlite3_stmt*, UserInfo*)) {
  std::map<int64_t, std::vector<UserInfo>> rows;
  const int rc = QueryRows(operation, sql, [&](const userdb::SqlStatement& stmt) {
    UserInfo user;
    if (read_user(stmt.get(), &user) == 0) rows[stmt.Int64(8)].push_back(std::move(user));
  });
  if (rc < 0) return -1;
  for (auto& [profile_id, users] : rows) {
    auto& target = (*out)[profile_id];
    target.insert(target.end(), users.begin(), users.end());
  }
  return 0;
}

}  // namespace

int UserManager::ListUsersByProfile(std::map<int64_t, std::vector<UserInfo>>* out) {
  return ListUsersWithProfile("ListUsersByProfile",
                              "SELECT name, id, view_id, attribute, uid, gid, user_type, watch_path, profile_id FROM "
                              "user_table as ut, profile_apply_table as pat where ut.uid = pat.user_id ;",
                              out, &UserManager::ReadUserRow);
}

int UserManager::ListViewsByProfile(std::map<int64_t, std::vector<UserInfo>>* out) {
  return ListUsersWithProfile(
      "ListViewsByProfile",
      "SELECT ut.name, ut.id, ut.view_id, ut.attribute, ut.uid, ut.gid, ut.user_type, ut.watch_path, pavt.profile_id "
      "FROM user_table as ut, profile_apply_view_table as pavt where ut.view_id = pavt.view_id ;",
      out, &UserManager::ReadUserRow);
}

// One insert per uid, stopping at the first failure. Earlier inserts are undone only by the
// rollback of the enclosing CommitProfiles transaction.
int UserManager::InsertProfileUsers(int64_t profile_id, const std::vector<uint64_t>& uids) {
  for (uint64_t uid : uids) {
    const std::string sql = " INSERT INTO profile_apply_table (profile_id, user_id)  VALUES ( " +
                            std::to_string(profile_id) + " , " + std::to_string(uid) + ") ;";
    if (ExecProfileStatement(sql) < 0) return -1;
  }
  return 0;
}

int UserManager::ModifyProfile(const std::vector<ProfileInfo>& profiles) {
  for (const ProfileInfo& profile : profiles) {
    const std::string name = userdb::SqlQuote(profile.name);
    const std::string context = userdb::SqlQuote(profile.context);
    int64_t id = profile.id;
    // Id -1 marks a new profile. Its row id, read back from the same connection, becomes the id
    // under which its accounts are linked.
    if (id == -1) {
      if (ExecProfileStatement(" INSERT INTO profile_table (name, context) VALUES ( " + name + ", " + context +
                               " ); ") < 0) {
        return -1;
      }
      id = sqlite3_last_insert_rowid(db);
    } else {
      // Only id, name and context are written, so the replaced row takes attribute from the column
      // default: 4 becomes 0 in the tests. The next delete makes `user_ids` replace the old links
      // instead of adding to them.
      if (ExecProfileStatement(" INSERT OR REPLACE INTO profile_table (id, name, context) VALUES ( " +
                               std::to_string(id) + ", " + name + ", " + context + " ); ") < 0) {
        return -1;
      }
      if (ExecProfileStatement(" DELETE FROM profile_apply_table WHERE profile_id = " + std::to_string(id) + ";") < 0) {
        return -1;
      }
    }
    if (InsertProfileUsers(id, profile.user_ids) < 0) return -1;
  }
  return 0;
}

int UserManager::RemoveProfile(const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    const std::string text = std::to_string(id);
    // Deletes the profile and its account links in one call. Links in profile_apply_view_table are
    // left in place.
    if (ExecProfileStatement("DELETE FROM profile_table where id = " + text +
                             ";DELETE FROM profile_apply_table where profile_id = " + text + ";") < 0) {
      return -1;
    }
  }
  return 0;
}

// Takes the lock that RunInTransaction expects its caller to hold. Stores before it removes, so an
// id both stored and listed in `remove_ids` ends up removed. Any -1 from the lambda rolls back
// every insert and delete made so far.
int UserManager::CommitProfiles(const std::vector<ProfileInfo>& profiles, const std::vector<int64_t>& remove_ids) {
  UserDbLock guard;
  if (!guard.CheckOpen("CommitProfiles")) return -1;
  return RunInTransaction("CommitProfiles", [&] {
    if (ModifyProfile(profiles) < 0) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CommitProfiles ModifyProfile fails.\n");
      return -1;
    }
    if (RemoveProfile(remove_ids) < 0) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CommitProfiles RemoveProfile fails.\n");
      return -1;
    }
    return 0;
  });
}
