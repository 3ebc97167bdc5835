// The user database: which accounts and shared folders take part in
// synchronisation, their views, client sessions, backup tasks, filter
// profiles and rotation settings. One process-wide SQLite connection, used
// through static operations that serialise on a mutex and a file lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "common/ustring.h"
#include "userdb/sql_statement.h"
#include "userdb/user_info.h"

class UserManager {
 public:
  // Values of user_table.user_type.
  static constexpr int kLocalUser = 0;
  static constexpr int kShareUser = 1;
  static constexpr int kLdapUser = 2;
  static constexpr int kDomainUser = 3;
  // Bits of user_table.attribute.
  static constexpr int kAttrDisabled = 1;
  static constexpr int kAttrExpired = 2;
  static constexpr int kAttrDirectoryDisabled = 4;
  static constexpr int kAttrEncryptedShare = 8;
  // Selector bits of GetEnabledCount.
  static constexpr int kCountUsers = 1;
  static constexpr int kCountShares = 2;

  // Lifecycle and transactions (user_manager.cc).

  // Opens the database file at `path`, creating the schema and its seeded
  // rows when missing, and the lock file. 0 when open (also when it was open
  // already), -1 on any failure, after which the manager stays closed.
  [[nodiscard]] static int Initialize(const ustring& path);
  // Closes the connection under the lock; `db` becomes null.
  static int Close();
  // Closes the lock file.
  static void Destroy();
  // Close and Destroy when a connection is open; otherwise nothing.
  static void Finalize();
  // The three take no lock: the caller holds it around the transaction.
  [[nodiscard]] static int BeginTransaction();
  [[nodiscard]] static int EndTransaction();
  [[nodiscard]] static int RollbackTransaction();

  // 1 with `*out` filled when a user owns view `view_id`, 0 when none does,
  // -1 on a database error (`*out` untouched on 0 and -1).
  [[nodiscard]] static int GetUserByDefaultView(uint64_t view_id, UserInfo* out);
  // Looks an account (never a share user) up by name, ignoring letter case.
  // 0 when no database error occurred, found or not (`*out` untouched when
  // not found); -1 on a database error.
  [[nodiscard]] static int GetUser(const ustring& name, UserInfo* out);

  // Users (user_manager_users.cc). -1 on failure, 0 on success unless said.

  // Registers `name` of `user_type` (a share user's name starts with "@"),
  // opening the account or share through the platform with `open_flag` as
  // the cache flag. 1 when inserted (a view id was taken), 0 when the name
  // existed already, -1 on failure.
  [[nodiscard]] static int AddUser(const ustring& name, int user_type, int open_flag);
  [[nodiscard]] static int AddShareUser(const ustring& share_name);
  // Removes an account with its sessions and their tasks; share users are
  // never removed this way.
  [[nodiscard]] static int RemoveUser(const ustring& name);
  // The same deletes without a transaction and without the lock (SelfCheck).
  [[nodiscard]] static int RemoveUserNoTransaction(const UserInfo& user);
  [[nodiscard]] static int RemoveUsersByType(int user_type);
  [[nodiscard]] static int DeleteUserByUserType(unsigned user_type);
  // Removes a share user (bare share name in `user.name`) and its rotation row.
  [[nodiscard]] static int RemoveShareUser(const UserInfo& user);
  [[nodiscard]] static int RenameUser(const ustring& old_name, const ustring& new_name);
  [[nodiscard]] static int RenameShareUser(const ustring& old_share, const ustring& new_share);
  // Sets bit 2 (expired) when `expired`, else bit 1 (disabled).
  [[nodiscard]] static int DisableUser(const ustring& name, bool expired);
  [[nodiscard]] static int EnableUser(const ustring& name, bool expired);
  // Bit 4, for LDAP and domain accounts only.
  [[nodiscard]] static int DisableDirectoryUser(const ustring& name);
  [[nodiscard]] static int EnableDirectoryUser(const ustring& name);
  [[nodiscard]] static int DisableShareUser(const ustring& share_name, bool expired);
  [[nodiscard]] static int EnableShareUser(const ustring& share_name, bool expired);
  [[nodiscard]] static int SetUserAttribute(const ustring& name, int attribute);
  [[nodiscard]] static int UpdateUserAttrAndGid(uint64_t view_id, int attribute, uint32_t gid);
  [[nodiscard]] static int UpdateUserName(uint64_t view_id, const ustring& name);
  [[nodiscard]] static int UpdateWatchPath(uint64_t view_id, const ustring& path);
  [[nodiscard]] static int UpdateWatchPathAndName(uint64_t view_id, const ustring& path, const ustring& name);
  // As GetUser, for the share user of `share_name`.
  [[nodiscard]] static int GetShareUser(const ustring& share_name, UserInfo* out);
  // One page of at most `limit` rows from `*offset`, which advances by the
  // rows read. Returns the number of rows read (malformed share-user rows
  // count but are not appended to `*out`), or -1.
  [[nodiscard]] static int EnumUser(std::vector<UserInfo>* out, unsigned limit, unsigned* offset, bool exclude_shares);
  [[nodiscard]] static int EnumUser(std::vector<UserInfo>* out);
  [[nodiscard]] static int EnumUser(int user_type, std::vector<UserInfo>* out);
  // Share users ordered by name; `direction` is "ASC", "DESC" or empty
  // (ascending). Another direction is refused with -1. Rows whose name lacks
  // the "@" are skipped with a warning.
  [[nodiscard]] static int EnumShareUser(std::vector<UserInfo>* out, const ustring& direction);
  // Users with neither bit 1 nor bit 8: accounts only (kCountUsers), share
  // users only (kCountShares), or all (both bits or neither).
  [[nodiscard]] static int GetEnabledCount(int* count, int selector);
  [[nodiscard]] static int CollectUserData(std::vector<UserSummary>* out);

  // Brings user_table in line with the platform's accounts and shares
  // (user_self_check.cc). Names of removed rows are appended to `*removed`
  // when given. 0 or -1.
  [[nodiscard]] static int SelfCheck(std::vector<ustring>* removed = nullptr);

  // Sessions and backup tasks (user_manager_sessions.cc).

  // Creates a session of user `name`; `*sess_id` receives its new id.
  [[nodiscard]] static int CreateSession(const ustring& name, const ustring& client, const ustring& ip,
                                         int client_type, const ustring& client_platform, ustring* sess_id);
  // Moves session `old_id` and its tasks to a new id, given in `*new_id`.
  [[nodiscard]] static int UpdateClient(const ustring& old_id, const ustring& client, int client_type,
                                        const ustring& client_platform, ustring* new_id);
  [[nodiscard]] static int UpdateClientType(const ustring& sess_id, int client_type);
  // 1 with `*out` filled, 0 when no session of a known user has that id, -1.
  [[nodiscard]] static int GetSession(const ustring& sess_id, SessionInfo* out);
  // A page of sessions ordered by `order_column`, one of the column names of
  // SessionInfo (optionally with "st." or "ut."); any other text is refused
  // with -1. Returns the number of rows appended, or -1.
  [[nodiscard]] static int EnumSession(std::vector<SessionInfo>* out, unsigned limit, unsigned* offset,
                                       const ustring& order_column, bool descending);
  [[nodiscard]] static int EnumSession(std::vector<SessionInfo>* out, unsigned limit, unsigned* offset,
                                       const ustring& order_column, bool descending, const ustring& user_name);
  [[nodiscard]] static int GetSessionCount(int* count);
  [[nodiscard]] static int GetSessionCount(int* count, const ustring& user_name);
  [[nodiscard]] static int RemoveSession(const ustring& sess_id);
  // Every session of `user` and their tasks; takes no transaction of its own.
  [[nodiscard]] static int RemoveSession(const UserInfo& user);
  [[nodiscard]] static int RemoveAllSessions();
  // Tasks of `sess_id`, or of every session when it is empty.
  [[nodiscard]] static int GetBackupTasks(const ustring& sess_id, std::vector<BackupTask>* out);
  // Replaces the tasks of `sess_id` with `tasks` in one transaction.
  [[nodiscard]] static int SetSessionTasks(const ustring& sess_id, const std::vector<BackupTask>& tasks);
  // Folders of view `view_id` that sessions other than `sess_id` (every
  // session when it is empty) back up.
  [[nodiscard]] static int GetConflictPaths(const ustring& sess_id, uint64_t view_id, std::vector<ustring>* out);

  // Profiles and rotation settings (user_manager_profiles.cc).

  [[nodiscard]] static int InsertRotateSettingTable(uint64_t view_id, int rotate_cnt, const ustring& policy);
  // 1 with the count and policy, 0 when view `view_id` has no row, -1.
  [[nodiscard]] static int QueryRotateSettingTable(uint64_t view_id, int* rotate_cnt, ustring* policy);
  [[nodiscard]] static int RemoveViewProfiles(uint64_t view_id);
  // Links every profile with a bit of `mask` to view `view_id`.
  [[nodiscard]] static int ApplyProfilesToView(uint64_t view_id, int mask);
  [[nodiscard]] static int ListProfiles(std::vector<ProfileInfo>* out);
  // uid to the ids of the profiles applied to it.
  [[nodiscard]] static int ListProfileAssignments(std::map<uint64_t, std::vector<int64_t>>* out);
  [[nodiscard]] static int ListUsersByProfile(std::map<int64_t, std::vector<UserInfo>>* out);
  [[nodiscard]] static int ListViewsByProfile(std::map<int64_t, std::vector<UserInfo>>* out);
  // Stores `profiles` and removes the ids in `remove_ids` in one
  // transaction: all of it, or nothing. 0 or -1.
  [[nodiscard]] static int CommitProfiles(const std::vector<ProfileInfo>& profiles, const std::vector<int64_t>& remove_ids);

  // The mount table that SelfCheck's volume test reads ("/proc/mounts").
  static ustring m_mounts_path;

  static sqlite3* db;
  static int lock;
  // How long an operation waits for another process's hold on the lock file
  // before it fails with a message naming the file.
  static int m_lock_wait_seconds;
  static std::mutex mutex;
  static ustring seed;
  static int g_is_cached;

 private:
  static int ReadUserRow(sqlite3_stmt* stmt, UserInfo* out);
  static int QueryUsers(const char* operation, const userdb::SqlText& sql, std::vector<UserInfo>* out);
  static int FindUser(const char* operation, const userdb::SqlText& sql, UserInfo* out);
  static int RunUpdate(const char* operation, const userdb::SqlText& sql);
  // Runs `work` inside a transaction: commits when it returns 0, otherwise
  // (or when the commit fails) rolls back. The caller holds the lock;
  // `operation` names it in the messages. 0 or -1.
  static int RunInTransaction(const char* operation, const std::function<int()>& work);
  static int ModifyProfile(const std::vector<ProfileInfo>& profiles);
  static int RemoveProfile(const std::vector<int64_t>& ids);
  static int InsertProfileUsers(int64_t profile_id, const std::vector<uint64_t>& uids);
  static ustring NewSessionId();
  static int CheckLdapService();
  static int CheckDomainService();
  static int CheckUser(std::vector<ustring>* removed);
  static int CheckNormalUser(const UserInfo& user, std::vector<ustring>* removed);
  static int CheckShareUser(const UserInfo& user, std::vector<ustring>* removed);
};
