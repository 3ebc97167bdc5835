/*
 * Checks how UserManager opens and seeds the user database and how it looks users up. It uses the
 * UserDbTest fixture, which supplies db_path, a sandbox root, raw SQL helpers and the captured
 * log. The schema tests compare output of the sqlite3 tool with golden files and fixed query
 * results. The remaining tests cover re-initialization, the default profile, failed opens, calls
 * on a closed manager, lookups by view and by name, and quoting.
 */
#include "userdb/user_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/testing/sandbox.h"
#include "userdb/testing/user_db_fixture.h"

namespace {

using testing_util::ReadFile;
using userdb_testing::UserDbTest;

// The folder of this file's golden data.
std::string TestData(const std::string& name) {
  // Golden files are resolved from the source tree under userdb/testdata.
  return testing_util::SourcePath("userdb/testdata/" + name);
}

TEST_F(UserDbTest, FreshFileHoldsTheSharedSchemaAndSeeds) {
  std::string schema;
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 '" + db_path + "' .schema", &schema));
  EXPECT_EQ(ReadFile(TestData("user_db_schema.sql")), schema);
  EXPECT_EQ("table|backup_task_table\ntable|config_table\ntable|profile_apply_table\ntable|profile_apply_view_table\n"
            "table|profile_table\ntable|rotate_setting_table\ntable|session_table\ntable|user_table\n",
            Query("SELECT type, name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                  "ORDER BY name;"));
  EXPECT_EQ("profile_apply_id_idx\nprofile_apply_uid_idx\nprofile_apply_view_id_idx\nprofile_apply_view_vid_idx\n"
            "profile_id_idx\nsession_task_index\n",
            Query("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name;"));
  EXPECT_EQ("branch|master\nversion|4100\nview_id|1\n", Query("SELECT key, value FROM config_table ORDER BY key;"));
  EXPECT_EQ("0|32|fifo\n", Query("SELECT * FROM rotate_setting_table;"));
  EXPECT_EQ("1|internal for enc share|7\n", Query("SELECT id, name, attribute FROM profile_table;"));
  EXPECT_EQ("{\"filtered_max_name_length\":143}\n", Query("SELECT context FROM profile_table;"));
  // An empty user_table shows that initialization seeds configuration and profile rows but no
  // users.
  EXPECT_EQ("", Query("SELECT * FROM user_table;"));
}

TEST_F(UserDbTest, InitializingAgainAddsNothing) {
  std::string before;
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 '" + db_path + "' .dump", &before));
  // Dumps are compared across a close and reopen, so a reopen of an existing file must add
  // nothing.
  EXPECT_EQ(0, UserManager::Initialize(db_path));  // open already: nothing happens
  UserManager::Finalize();
  ASSERT_EQ(0, UserManager::Initialize(db_path));
  std::string after;
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 '" + db_path + "' .dump", &after));
  EXPECT_EQ(before, after);
}

TEST_F(UserDbTest, DefaultProfileIsAddedOnlyWhenNoProfileHasBitTwo) {
  UserManager::Finalize();
  Exec("DELETE FROM profile_table;");
  // With profile_table emptied, Initialize inserts the default profile again.
  ASSERT_EQ(0, UserManager::Initialize(db_path));
  EXPECT_EQ("internal for enc share|7\n", Query("SELECT name, attribute FROM profile_table;"));

  UserManager::Finalize();
  Exec("DELETE FROM profile_table; INSERT INTO profile_table (name, attribute) VALUES ('server', 2);");
  ASSERT_EQ(0, UserManager::Initialize(db_path));
  // A profile with attribute 2 keeps the default one from being added, and that row stays
  // unchanged.
  EXPECT_EQ("server|2\n", Query("SELECT name, attribute FROM profile_table;"));
}

TEST_F(UserDbTest, FailedInitializeLeavesTheManagerClosed) {
  UserManager::Finalize();
  // A database path inside a missing folder cannot be opened: the manager stays closed with db
  // null, and an error is logged.
  EXPECT_EQ(-1, UserManager::Initialize(root.Path("missing/user-db.sqlite")));
  EXPECT_EQ(nullptr, UserManager::db);
  EXPECT_NE(std::string::npos, Log().find("[ERROR] user-mgr(")) << Log();

  // Without its lock file folder the manager cannot exclude other processes.
  ASSERT_EQ(0, unlink(root.Path("tmp/user-mgr-lock-file").c_str()));
  ASSERT_EQ(0, rmdir(root.Path("tmp").c_str()));
  // Even with a valid database path, Initialize fails while the lock file's folder is missing, and
  // it logs the open error.
  EXPECT_EQ(-1, UserManager::Initialize(db_path));
  EXPECT_EQ(nullptr, UserManager::db);
  EXPECT_NE(std::string::npos, Log().find("UserManager::Initialize: open: ")) << Log();

  ASSERT_EQ(0, mkdir(root.Path("tmp").c_str(), 0755));
  EXPECT_EQ(0, UserManager::Initialize(db_path));
  // Once the folder exists again, Initialize succeeds and creates the lock file anew.
  EXPECT_TRUE(testing_util::Exists(root.Path("tmp/user-mgr-lock-file")));
}

TEST_F(UserDbTest, OperationsOnAClosedManagerFail) {
  UserManager::Finalize();
  UserInfo user;
  // Each operation reports -1 once Finalize has closed the manager.
  EXPECT_EQ(-1, UserManager::GetUser("alice", &user));
  EXPECT_EQ(-1, UserManager::GetUserByDefaultView(1, &user));
  int count = 0;
  EXPECT_EQ(-1, UserManager::GetEnabledCount(&count, 3));
}

TEST_F(UserDbTest, GetUserByDefaultViewFindsTheOwnerOfAView) {
  InsertUserRow("alice", UserManager::kLocalUser, 1, 1026, 0, "/volume1/homes/alice/Tessarine");
  InsertUserRow("@photo", UserManager::kShareUser, 2, 0, 8, "/volume1/photo");
  struct Case {
    const char* name;
    uint64_t view_id;
    int want;
    const char* want_name;
    int want_type;
  };
  const Case cases[] = {
      {"unknown view", 9, 0, "untouched", 0},
      {"local account", 1, 1, "alice", 0},
      {"share user without its @", 2, 1, "photo", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserInfo user;
    user.name = "untouched";
    EXPECT_EQ(c.want, UserManager::GetUserByDefaultView(c.view_id, &user));
    EXPECT_EQ(c.want_name, user.name);
    EXPECT_EQ(c.want_type, user.user_type);
    if (c.want == 1) {
      EXPECT_EQ(c.view_id, user.view_id);
    }
  }
  UserInfo alice;
  ASSERT_EQ(1, UserManager::GetUserByDefaultView(1, &alice));
  EXPECT_EQ(1026u, alice.uid);
  EXPECT_EQ(100u, alice.gid);
  EXPECT_EQ("/volume1/homes/alice/Tessarine", alice.watch_path);
}

TEST_F(UserDbTest, MalformedShareUserRowIsReportedAndSkipped) {
  // "broken" has the share-user type but no '@' prefix.
  InsertUserRow("@photo", UserManager::kShareUser, 1);
  InsertUserRow("broken", UserManager::kShareUser, 2);
  std::vector<UserInfo> shares;
  // The malformed row is skipped with a warning instead of failing the whole enumeration.
  ASSERT_EQ(0, UserManager::EnumShareUser(&shares, ""));
  ASSERT_EQ(1u, shares.size());
  EXPECT_EQ("photo", shares[0].name);
  EXPECT_NE(std::string::npos, Log().find("[WARNING] user-mgr(")) << Log();
  EXPECT_NE(std::string::npos, Log().find("): UserManager::EnumShareUser: skipping share user 'broken'\n")) << Log();

  // The owner of the view is still reported, without a name.
  UserInfo owner;
  EXPECT_EQ(1, UserManager::GetUserByDefaultView(2, &owner));
  EXPECT_EQ("", owner.name);
  EXPECT_EQ(2u, owner.view_id);
}

TEST_F(UserDbTest, GetUserIgnoresLetterCaseAndNeverMatchesShareUsers) {
  InsertUserRow("Alice", UserManager::kLocalUser, 1, 1026);
  InsertUserRow("@photo", UserManager::kShareUser, 2);
  InsertUserRow("carol", UserManager::kLdapUser, 3, 5000);
  struct Case {
    const char* name;
    const char* want_name;
    uint64_t want_view;
  };
  // Matching ignores letter case and finds LDAP users. It never returns share users, whether asked
  // with or without the '@'. A miss still returns 0, with user left default-constructed.
  const Case cases[] = {
      {"alice", "Alice", 1}, {"ALICE", "Alice", 1}, {"carol", "carol", 3},
      {"photo", "", 0},      {"@photo", "", 0},     {"bob", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserInfo user;
    EXPECT_EQ(0, UserManager::GetUser(c.name, &user));
    EXPECT_EQ(c.want_name, user.name);
    EXPECT_EQ(c.want_view, user.view_id);
  }
}

TEST_F(UserDbTest, QuotesInNamesAreValuesNotStatements) {
  InsertUserRow("o'brien", UserManager::kLocalUser, 1);
  UserInfo user;
  EXPECT_EQ(0, UserManager::GetUser("o'brien", &user));
  EXPECT_EQ("o'brien", user.name);
  UserInfo none;
  // The injected text is compared as one whole name, so it matches no row.
  EXPECT_EQ(0, UserManager::GetUser("x' OR '1'='1", &none));
  EXPECT_EQ("", none.name);
}

}  // namespace
