/*
 * Tests UserManager's user-table operations against a sandboxed root. The fixture writes passwd,
 * group and shares.conf files and routes SDK share lookups to the platform share list. Each test
 * then drives UserManager calls and checks the resulting rows with SQL queries. Reading the
 * view_id counter in config_table after each operation shows that an id is consumed only by a row
 * actually added and is never handed out again. Coverage spans adding and removing local and share
 * users, attribute bits and enabled counts, paged enumeration, renames, session summaries and
 * concurrent adds from two forked processes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/testing/sandbox.h"
#include "platform/shares.h"
#include "sdk/cache_openers.h"
#include "sdk/sdk_share_impl.h"
#include "userdb/testing/user_db_fixture.h"
#include "userdb/user_manager.h"

namespace {

using testing_util::WriteFile;

// Share users are opened through the account-and-share cache; in tests the
// cache answers from the platform's share list.
int OpenShareFromPlatform(const std::string& name, std::unique_ptr<SDK::AbstractShareImpl>* out) {
  // A negative return from ORVAShareGet is reported as -1 and leaves *out untouched.
  std::unique_ptr<OrvaShare> record;
  if (ORVAShareGet(name, &record) < 0) return -1;
  *out = std::make_unique<SDK::SDKShareImpl>(std::move(record));
  return 0;
}

class UserTest : public userdb_testing::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    // mkdir does not create parents, so each level is made in order. homes/bob and volume1/secret
    // are left uncreated on purpose: bob has no home folder, and the secret share points at a
    // missing path.
    ASSERT_EQ(0, mkdir(root.Path("etc").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root.Path("etc/orva").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root.Path("homes").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root.Path("homes/alice").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root.Path("volume1").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root.Path("volume1/photo").c_str(), 0755));
    // ALICE is a separate platform account with its own uid, 1030. The platform therefore knows
    // the name in upper case while it has no BOB.
    std::string passwd = "alice:x:1026:100::" + root.Path("homes/alice") + ":/bin/sh\n" +
                         "bob:x:1027:101::" + root.Path("homes/bob") + ":/bin/sh\n" +
                         "ALICE:x:1030:100::/nonexistent:/bin/sh\n";
    // Forty extra accounts, user0 to user39 with uids 2000 to 2039, cover the two-process test:
    // two children add 20 each.
    for (int i = 0; i < 40; ++i) {
      passwd += "user" + std::to_string(i) + ":x:" + std::to_string(2000 + i) + ":100::/nonexistent:/bin/sh\n";
    }
    WriteFile(root.Path("etc/passwd"), passwd);
    WriteFile(root.Path("etc/group"), "users:x:100:\n");
    // encryption=yes on the secret share is what later shows up as attribute 8 on its stored row.
    WriteFile(root.Path("etc/orva/shares.conf"), "[photo]\npath=" + root.Path("volume1/photo") +
                                                      "\n[secret]\npath=" + root.Path("volume1/secret") +
                                                      "\nencryption=yes\n");
    // Only the share opener is installed. TearDown resets both openers to null so nothing outlives
    // the fixture.
    SDK::SetCacheOpeners(nullptr, &OpenShareFromPlatform);
  }
  void TearDown() override {
    SDK::SetCacheOpeners(nullptr, nullptr);
    UserDbTest::TearDown();
  }
  // Returns the raw query text with its trailing newline. It reads "1\n" on a fresh table and
  // holds the next view_id to hand out.
  std::string Counter() const { return Query("SELECT value FROM config_table WHERE key = 'view_id';"); }
};

TEST_F(UserTest, NewUsersTakeViewIdsFromTheCounter) {
  // AddUser returns 1 when it stored a new row.
  EXPECT_EQ(1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));
  EXPECT_EQ(1, UserManager::AddUser("bob", UserManager::kLocalUser, 0));
  // The counter moved from 1 to 3: alice took view_id 1 and bob took 2.
  EXPECT_EQ("3\n", Counter());
  const std::string before = Query("SELECT * FROM user_table ORDER BY id;");
  EXPECT_EQ("alice|1|1026|100|0|0\nbob|2|1027|101|0|0\n",
            Query("SELECT name, view_id, uid, gid, attribute, user_type FROM user_table ORDER BY id;"));

  // The same name in another letter case is the same user: nothing changes,
  // whether the platform knows the name in that case or not.
  EXPECT_EQ(0, UserManager::AddUser("ALICE", UserManager::kLocalUser, 0));
  // BOB gives -1 where ALICE gave 0, yet both leave the table and counter untouched.
  EXPECT_EQ(-1, UserManager::AddUser("BOB", UserManager::kLocalUser, 0));
  EXPECT_EQ("3\n", Counter());
  EXPECT_EQ(before, Query("SELECT * FROM user_table ORDER BY id;"));
}

TEST_F(UserTest, WatchPathIsTheResolvedHomeFolderWhenItExists) {
  ASSERT_EQ(1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));
  ASSERT_EQ(1, UserManager::AddUser("bob", UserManager::kLocalUser, 0));  // no home folder
  char resolved[PATH_MAX];
  // The stored watch path is the resolved home folder, so the expectation is resolved the same
  // way.
  ASSERT_NE(nullptr, realpath(root.Path("homes/alice").c_str(), resolved));
  // bob's watch_path is empty because homes/bob does not exist.
  EXPECT_EQ("alice|" + std::string(resolved) + "/Tessarine\nbob|\n",
            Query("SELECT name, watch_path FROM user_table ORDER BY id;"));
}

TEST_F(UserTest, UnknownAccountOrShareStoresNothing) {
  EXPECT_EQ(-1, UserManager::AddUser("nobody", UserManager::kLocalUser, 0));
  EXPECT_EQ(-1, UserManager::AddShareUser("missing"));
  EXPECT_EQ(-1, UserManager::AddUser("", UserManager::kShareUser, 1));
  // A share user must be named with its stored "@" form here, so the bare share name is refused.
  EXPECT_EQ(-1, UserManager::AddUser("photo", UserManager::kShareUser, 1));  // stored names start with "@"
  EXPECT_EQ("", Query("SELECT * FROM user_table;"));
  // Failed adds consume no view_id; the counter stays at its initial value.
  EXPECT_EQ("1\n", Counter());
}

TEST_F(UserTest, ShareUsersAreStoredWithTheirMarkAndPath) {
  EXPECT_EQ(1, UserManager::AddShareUser("photo"));
  EXPECT_EQ(1, UserManager::AddShareUser("secret"));
  // Adding an existing share returns 0 and takes no id, so the counter ends at 3 after two real
  // adds.
  EXPECT_EQ(0, UserManager::AddShareUser("photo"));
  EXPECT_EQ("3\n", Counter());
  // Share rows store uid and gid 0 and the configured path even when that folder is missing. Only
  // the encrypted share gets attribute 8.
  EXPECT_EQ("@photo|1|0|0|0|1|" + root.Path("volume1/photo") + "\n@secret|2|0|0|8|1|" + root.Path("volume1/secret") +
                "\n",
            Query("SELECT name, view_id, uid, gid, attribute, user_type, watch_path FROM user_table ORDER BY id;"));
  UserInfo share;
  // GetShareUser takes the bare share name and returns it without the "@".
  ASSERT_EQ(0, UserManager::GetShareUser("photo", &share));
  EXPECT_EQ("photo", share.name);
  EXPECT_EQ(1u, share.view_id);
  UserInfo account;
  // GetUser succeeds on a share's name but fills in no account, leaving name empty.
  EXPECT_EQ(0, UserManager::GetUser("photo", &account));
  EXPECT_EQ("", account.name);
}

TEST_F(UserTest, TwoProcessesAddingUsersGetDistinctViewIds) {
  constexpr int kPerProcess = 20;
  // The parent closes its connection before forking. Each child opens its own, and the parent
  // reopens only after both have exited.
  UserManager::Finalize();
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      // A child's exit status is its failure count, so any failed Initialize or AddUser shows as a
      // nonzero status. _exit skips the atexit handlers and stdio flushing inherited from the test
      // process.
      int failures = UserManager::Initialize(db_path) == 0 ? 0 : 1;
      for (int i = 0; i < kPerProcess; ++i) {
        // Child 0 adds user0 to user19 and child 1 adds user20 to user39.
        const std::string name = "user" + std::to_string(p * kPerProcess + i);
        if (UserManager::AddUser(name, UserManager::kLocalUser, 0) != 1) ++failures;
      }
      UserManager::Finalize();
      _exit(failures);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
  ASSERT_EQ(0, UserManager::Initialize(db_path));
  // Forty rows with forty distinct ids spanning 1 to 40 mean no id was handed out twice or skipped
  // across processes; the counter then reads 41.
  EXPECT_EQ("40|40|1|40\n", Query("SELECT count(*), count(DISTINCT view_id), min(view_id), max(view_id) FROM "
                                  "user_table;"));
  EXPECT_EQ("41\n", Counter());
}

// A statement that cannot be built (SQLite out of memory) is a failure, not
// an empty transaction that reports success.
TEST_F(UserTest, RemoveUserThatCannotBuildItsStatementFails) {
  ASSERT_EQ(1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));
  // About 600,000 bytes of name far exceed the 64 KiB of headroom granted above current usage.
  const std::string long_name(200000, 'x');  // three copies go into the statement
  // A negative argument makes sqlite3_hard_heap_limit64 report the current limit without changing
  // it, so the limit can be restored afterwards.
  const sqlite3_int64 saved = sqlite3_hard_heap_limit64(-1);
  sqlite3_hard_heap_limit64(sqlite3_memory_used() + 65536);
  const int rc = UserManager::RemoveUser(long_name);
  // The limit is restored before the checks so the Query below runs unrestricted.
  sqlite3_hard_heap_limit64(saved);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("alice\n", Query("SELECT name FROM user_table;"));
}

TEST_F(UserTest, RemoveUserTakesSessionsAndTasksButNeverShareUsers) {
  ASSERT_EQ(1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));
  ASSERT_EQ(1, UserManager::AddShareUser("photo"));
  ustring session;
  // alice gets one session with one backup task, so both tables have something for RemoveUser to
  // clear.
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc", "10.0.0.2", 1, "Linux", &session));
  ASSERT_EQ(0, UserManager::SetSessionTasks(session, {{1, session, "/docs", 0}}));
  // Removing by a share's stored name returns 0 yet keeps the row.
  EXPECT_EQ(0, UserManager::RemoveUser("@photo"));
  EXPECT_EQ("@photo\nalice\n", Query("SELECT name FROM user_table ORDER BY name;"));
  EXPECT_EQ(0, UserManager::RemoveUser("alice"));
  EXPECT_EQ("@photo\n", Query("SELECT name FROM user_table;"));
  EXPECT_EQ("0|0\n", Query("SELECT (SELECT count(*) FROM session_table), (SELECT count(*) FROM backup_task_table);"));
  EXPECT_EQ(0, UserManager::RemoveUser("nobody"));  // unknown names succeed without effect
  EXPECT_EQ("3\n", Counter());                      // ids are never reused
}

TEST_F(UserTest, RemoveShareUserTakesItsRotationRow) {
  ASSERT_EQ(1, UserManager::AddShareUser("photo"));
  ASSERT_EQ(0, UserManager::InsertRotateSettingTable(1, 5, "fifo"));
  UserInfo share;
  ASSERT_EQ(0, UserManager::GetShareUser("photo", &share));
  EXPECT_EQ(0, UserManager::RemoveShareUser(share));
  EXPECT_EQ("", Query("SELECT * FROM user_table;"));
  EXPECT_EQ("0|32|fifo\n", Query("SELECT * FROM rotate_setting_table;"));
}

TEST_F(UserTest, AttributeBitsAndEnabledCount) {
  // Rows are written straight into the table through the fixture, bypassing AddUser and the
  // counter.
  InsertUserRow("alice", UserManager::kLocalUser, 1);
  InsertUserRow("bob", UserManager::kLocalUser, 2);
  InsertUserRow("carol", UserManager::kLdapUser, 3);
  InsertUserRow("@photo", UserManager::kShareUser, 4);
  InsertUserRow("@secret", UserManager::kShareUser, 5, 0, UserManager::kAttrEncryptedShare);
  InsertUserRow("@music", UserManager::kShareUser, 6);

  ASSERT_EQ(0, UserManager::DisableUser("bob", false));       // bit 1: not enabled
  ASSERT_EQ(0, UserManager::DisableUser("alice", true));      // bit 2: still counts
  ASSERT_EQ(0, UserManager::DisableDirectoryUser("carol"));   // bit 4: still counts
  ASSERT_EQ(0, UserManager::DisableDirectoryUser("alice"));   // not a directory account
  ASSERT_EQ(0, UserManager::DisableShareUser("music", false));
  // DisableShareUser takes the bare name and marks "@music" with bit 1. DisableDirectoryUser on
  // the local alice leaves her at 2.
  EXPECT_EQ("@music|1\n@photo|0\n@secret|8\nalice|2\nbob|1\ncarol|4\n",
            Query("SELECT name, attribute FROM user_table ORDER BY name;"));

  struct Case {
    const char* name;
    int selector;
    int want;
  };
  // Accounts: alice (2) and carol (4) count, bob (1) does not, giving 2. Shares: @photo and
  // @secret (8) count, @music (1) does not, giving 1. Both bits give 3, and a selector of 0 counts
  // the same as both.
  const Case cases[] = {
      {"accounts only", UserManager::kCountUsers, 2},
      {"shares only", UserManager::kCountShares, 1},
      {"both bits", UserManager::kCountUsers | UserManager::kCountShares, 3},
      {"neither bit", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int count = -1;
    ASSERT_EQ(0, UserManager::GetEnabledCount(&count, c.selector));
    EXPECT_EQ(c.want, count);
  }

  // Enabling clears the bit each disable set: alice goes from 2 to 0, carol from 4 to 0 and @music
  // from 1 to 0.
  ASSERT_EQ(0, UserManager::EnableUser("alice", true));
  ASSERT_EQ(0, UserManager::EnableDirectoryUser("carol"));
  ASSERT_EQ(0, UserManager::EnableShareUser("music", false));
  EXPECT_EQ("0|0|0\n", Query("SELECT (SELECT attribute FROM user_table WHERE name = 'alice'), (SELECT attribute FROM "
                             "user_table WHERE name = 'carol'), (SELECT attribute FROM user_table WHERE name = "
                             "'@music');"));
}

TEST_F(UserTest, EnumerationsPageAndOrder) {
  InsertUserRow("alice", UserManager::kLocalUser, 1);
  InsertUserRow("@b-share", UserManager::kShareUser, 2);
  InsertUserRow("carol", UserManager::kLdapUser, 3);
  InsertUserRow("@a-share", UserManager::kShareUser, 4);

  std::vector<UserInfo> page;
  unsigned offset = 0;
  // Each call appends to page and advances offset by the rows it read. The third call reads 0,
  // leaving offset at 4 and page holding all four rows.
  EXPECT_EQ(2, UserManager::EnumUser(&page, 2, &offset, false));
  EXPECT_EQ(2, UserManager::EnumUser(&page, 2, &offset, false));
  EXPECT_EQ(0, UserManager::EnumUser(&page, 2, &offset, false));
  EXPECT_EQ(4u, offset);
  EXPECT_EQ(4u, page.size());

  std::vector<UserInfo> accounts;
  offset = 0;
  // true limits the listing to accounts, so both share rows are skipped.
  EXPECT_EQ(2, UserManager::EnumUser(&accounts, 10, &offset, true));
  ASSERT_EQ(2u, accounts.size());
  EXPECT_EQ("alice", accounts[0].name);
  EXPECT_EQ("carol", accounts[1].name);

  std::vector<UserInfo> ldap;
  ASSERT_EQ(0, UserManager::EnumUser(UserManager::kLdapUser, &ldap));
  ASSERT_EQ(1u, ldap.size());
  EXPECT_EQ("carol", ldap[0].name);

  struct Case {
    const char* direction;
    int want_rc;
    const char* want_first;
  };
  // Direction is case-insensitive and empty means ascending. Anything else, such as an appended
  // statement, is refused with -1; the final count shows the table kept all four rows.
  const Case cases[] = {{"", 0, "a-share"}, {"ASC", 0, "a-share"}, {"desc", 0, "b-share"},
                        {"DESC; DELETE FROM user_table", -1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    std::vector<UserInfo> shares;
    EXPECT_EQ(c.want_rc, UserManager::EnumShareUser(&shares, c.direction));
    if (c.want_rc == 0) {
      ASSERT_EQ(2u, shares.size());
      // Share names come back without their "@".
      EXPECT_EQ(c.want_first, shares[0].name);
    }
  }
  EXPECT_EQ("4\n", Query("SELECT count(*) FROM user_table;"));
}

TEST_F(UserTest, RenamesAndUpdatesByView) {
  InsertUserRow("alice", UserManager::kLocalUser, 1);
  InsertUserRow("@photo", UserManager::kShareUser, 2);
  ASSERT_EQ(0, UserManager::RenameUser("alice", "alicia"));
  ASSERT_EQ(0, UserManager::RenameShareUser("photo", "pictures"));
  ASSERT_EQ(0, UserManager::UpdateUserAttrAndGid(1, 2, 555));
  // The update by view id takes the stored "@" form and overrides the earlier RenameShareUser.
  ASSERT_EQ(0, UserManager::UpdateWatchPathAndName(2, "/volume2/pictures", "@pics"));
  // SetUserAttribute addresses the row by its stored name.
  ASSERT_EQ(0, UserManager::SetUserAttribute("@pics", 8));
  EXPECT_EQ("alicia|2|555|\n@pics|8|100|/volume2/pictures\n",
            Query("SELECT name, attribute, gid, watch_path FROM user_table ORDER BY view_id;"));
}

TEST_F(UserTest, CollectUserDataCountsSessions) {
  InsertUserRow("alice", UserManager::kLocalUser, 1);
  InsertUserRow("bob", UserManager::kLocalUser, 2);
  ustring id;
  // id is overwritten by the second call; both sessions belong to alice.
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc", "10.0.0.2", 1, "Linux", &id));
  ASSERT_EQ(0, UserManager::CreateSession("alice", "phone", "10.0.0.3", 2, "Android", &id));
  std::vector<UserSummary> summary;
  ASSERT_EQ(0, UserManager::CollectUserData(&summary));
  ASSERT_EQ(2u, summary.size());
  EXPECT_EQ("alice", summary[0].name);
  EXPECT_EQ(2, summary[0].session_count);
  // bob is listed with zero sessions, so users without sessions are not dropped.
  EXPECT_EQ("bob", summary[1].name);
  EXPECT_EQ(0, summary[1].session_count);
}

}  // namespace
