/*
 * Exercises UserManager's session and backup-task operations against the database prepared by
 * UserDbTest, which each test here extends with a local account and a share user. Tests create
 * sessions with CreateSession and attach tasks with SetSessionTasks. They then check results
 * through UserManager's readers and through raw SQL via Query, whose rows come back as
 * pipe-separated, newline-ended lines. Together they cover the id format, threads sharing the
 * connection, unknown users, id renewal, task replacement and rollback, conflict paths,
 * order-column checks with paging, counts and removals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "userdb/testing/user_db_fixture.h"
#include "userdb/user_manager.h"

namespace {

// Adds alice as a local user with view 1 and uid 1026, and "@photo", stored with its '@', as a
// share user with view 2. The expectations below rely on these values.
class SessionTest : public userdb_testing::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    InsertUserRow("alice", UserManager::kLocalUser, 1, 1026);
    InsertUserRow("@photo", UserManager::kShareUser, 2);
  }
};

TEST_F(SessionTest, CreateSessionDrawsAFreshHexIdAndGetSessionReadsIt) {
  ustring first;
  ustring second;
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc", "10.0.0.2", 1, "Linux", &first));
  ASSERT_EQ(0, UserManager::CreateSession("@photo", "nas", "10.0.0.9", 2, "Linux", &second));
  // 32 lowercase hex characters is the length and alphabet of an MD5 hex digest.
  EXPECT_EQ(32u, first.size());
  EXPECT_EQ(std::string::npos, first.find_first_not_of("0123456789abcdef"));
  EXPECT_NE(first, second);

  SessionInfo session;
  ASSERT_EQ(1, UserManager::GetSession(first, &session));
  EXPECT_EQ(1u, session.view_id);
  EXPECT_EQ("alice", session.name);
  EXPECT_EQ("pc", session.client);
  EXPECT_EQ("10.0.0.2", session.ip);
  EXPECT_EQ(first, session.sess_id);
  EXPECT_EQ(1, session.group_id);
  EXPECT_EQ(1026u, session.uid);
  EXPECT_EQ(1, session.client_type);
  EXPECT_EQ("Linux", session.client_platform);
  EXPECT_GT(session.ctime, 1600000000);

  SessionInfo share_session;
  ASSERT_EQ(1, UserManager::GetSession(second, &share_session));
  // The share user is stored as "@photo" but read back without its '@'.
  EXPECT_EQ("photo", share_session.name);
  EXPECT_EQ(1, share_session.user_type);
}

// Four threads each create 25 sessions and give each one a task, 100 of each in all. The final
// query checks for 100 session rows, 100 distinct ids and 100 tasks, so no insert was lost and no
// id repeated.
TEST_F(SessionTest, ThreadsSharingTheConnectionLoseNoSession) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ustring id;
        const std::string client = "client-" + std::to_string(t) + "-" + std::to_string(i);
        if (UserManager::CreateSession("alice", client, "10.0.0.2", 1, "Linux", &id) != 0) ++failures;
        // The task's own session field repeats id, but SetSessionTasks stores the id passed as its
        // first argument.
        if (UserManager::SetSessionTasks(id, {{1, id, "/" + client, 0}}) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ("100|100|100\n", Query("SELECT count(*), count(DISTINCT sess_id), (SELECT count(*) FROM "
                                   "backup_task_table) FROM session_table;"));
}

TEST_F(SessionTest, SessionOfAnUnknownUserIsNotReturned) {
  ustring id;
  // CreateSession still succeeds for a name absent from user_table, and the row is stored with a
  // NULL uid.
  ASSERT_EQ(0, UserManager::CreateSession("nobody", "pc", "10.0.0.2", 1, "Linux", &id));
  EXPECT_EQ("1\n", Query("SELECT count(*) FROM session_table WHERE uid IS NULL;"));
  SessionInfo session;
  session.name = "untouched";
  // The join on uid hides that row, so GetSession reports 0 and leaves session untouched.
  EXPECT_EQ(0, UserManager::GetSession(id, &session));
  EXPECT_EQ("untouched", session.name);
}

TEST_F(SessionTest, UpdateClientMovesTheSessionAndItsTasks) {
  ustring old_id;
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc", "10.0.0.2", 1, "Linux", &old_id));
  ASSERT_EQ(0, UserManager::SetSessionTasks(old_id, {{1, old_id, "/docs", 0}, {1, old_id, "/music", 1}}));
  ustring new_id;
  ASSERT_EQ(0, UserManager::UpdateClient(old_id, "laptop", 3, "macOS", &new_id));
  EXPECT_NE(old_id, new_id);

  SessionInfo session;
  // After the rename, the old id no longer resolves.
  EXPECT_EQ(0, UserManager::GetSession(old_id, &session));
  ASSERT_EQ(1, UserManager::GetSession(new_id, &session));
  EXPECT_EQ("laptop", session.client);
  EXPECT_EQ(3, session.client_type);
  EXPECT_EQ("macOS", session.client_platform);

  std::vector<BackupTask> tasks;
  // tasks is reused: this call appends nothing, so the next one fills an empty vector.
  ASSERT_EQ(0, UserManager::GetBackupTasks(old_id, &tasks));
  EXPECT_TRUE(tasks.empty());
  ASSERT_EQ(0, UserManager::GetBackupTasks(new_id, &tasks));
  ASSERT_EQ(2u, tasks.size());
  EXPECT_EQ("/docs", tasks[0].relative_path);
  EXPECT_EQ(new_id, tasks[1].session);
  EXPECT_EQ(1, tasks[1].is_readonly);

  // UpdateClientType changes only client_type on the renamed session.
  ASSERT_EQ(0, UserManager::UpdateClientType(new_id, 5));
  ASSERT_EQ(1, UserManager::GetSession(new_id, &session));
  EXPECT_EQ(5, session.client_type);
}

TEST_F(SessionTest, SetSessionTasksReplacesOnlyThatSessionsTasks) {
  ustring a;
  ustring b;
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc", "10.0.0.2", 1, "Linux", &a));
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc2", "10.0.0.3", 1, "Linux", &b));
  ASSERT_EQ(0, UserManager::SetSessionTasks(a, {{1, a, "/old", 0}}));
  // The quote in "/b's folder" checks that paths are stored as values.
  ASSERT_EQ(0, UserManager::SetSessionTasks(b, {{1, b, "/b's folder", 0}}));
  ASSERT_EQ(0, UserManager::SetSessionTasks(a, {{1, a, "/new", 0}, {2, a, "/other view", 0}}));
  std::vector<BackupTask> all;
  ASSERT_EQ(0, UserManager::GetBackupTasks("", &all));
  EXPECT_EQ(3u, all.size());
  EXPECT_EQ("/b's folder\n/new\n/other view\n", Query("SELECT relative_path FROM backup_task_table ORDER BY 1;"));

  // A failing insert leaves the session's previous tasks in place.
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON backup_task_table WHEN NEW.relative_path = '/bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The trigger aborts the second insert after "/fine" was already inserted. The whole replacement
  // rolls back, so "/fine" is gone and the delete of "/new" and "/other view" is undone.
  EXPECT_EQ(-1, UserManager::SetSessionTasks(a, {{1, a, "/fine", 0}, {1, a, "/bad", 0}}));
  EXPECT_EQ("/b's folder\n/new\n/other view\n", Query("SELECT relative_path FROM backup_task_table ORDER BY 1;"));
}

TEST_F(SessionTest, ConflictPathsListWhatOtherSessionsBackUpIntoTheView) {
  ustring a;
  ustring b;
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc", "10.0.0.2", 1, "Linux", &a));
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc2", "10.0.0.3", 1, "Linux", &b));
  // a's "/elsewhere" lies in view 2, so the queries on view 1 never list it.
  ASSERT_EQ(0, UserManager::SetSessionTasks(a, {{1, a, "/docs", 0}, {2, a, "/elsewhere", 0}}));
  ASSERT_EQ(0, UserManager::SetSessionTasks(b, {{1, b, "/photos", 0}}));
  struct Case {
    const char* name;
    ustring session;
    std::vector<ustring> want;
  };
  const Case cases[] = {
      {"other sessions than a", a, {"/photos"}},
      {"other sessions than b", b, {"/docs"}},
      {"every session", "", {"/docs", "/photos"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ustring> paths;
    ASSERT_EQ(0, UserManager::GetConflictPaths(c.session, 1, &paths));
    // GetConflictPaths fixes no order, so the results are sorted before comparing.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(c.want, paths);
  }
}

TEST_F(SessionTest, EnumSessionOrdersOnlyByKnownColumns) {
  ustring id;
  ASSERT_EQ(0, UserManager::CreateSession("alice", "b-client", "10.0.0.2", 1, "Linux", &id));
  ASSERT_EQ(0, UserManager::CreateSession("alice", "a-client", "10.0.0.3", 1, "Linux", &id));
  ASSERT_EQ(0, UserManager::CreateSession("@photo", "c-client", "10.0.0.4", 1, "Linux", &id));
  struct Case {
    const char* column;
    bool descending;
    int want;
    const char* want_first;
  };
  // Each valid column returns all three sessions and moves offset to 3. The injected statement,
  // the subquery, a user_table column under "st." and the empty name are each rejected with -1
  // before any query runs.
  const Case cases[] = {
      {"client", false, 3, "a-client"},
      {"st.client", true, 3, "c-client"},
      {"ip", true, 3, "c-client"},
      {"client; DROP TABLE user_table", false, -1, ""},
      {"(SELECT 1)", false, -1, ""},
      {"st.name", false, -1, ""},
      {"", false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    std::vector<SessionInfo> sessions;
    unsigned offset = 0;
    EXPECT_EQ(c.want, UserManager::EnumSession(&sessions, 10, &offset, c.column, c.descending));
    if (c.want > 0) {
      EXPECT_EQ(static_cast<unsigned>(c.want), offset);
      EXPECT_EQ(c.want_first, sessions[0].client);
    }
  }
  // user_table still holds both users, so the rejected DROP TABLE text never ran.
  EXPECT_EQ("2\n", Query("SELECT count(*) FROM user_table;"));

  std::vector<SessionInfo> alices;
  unsigned offset = 0;
  // Pages of one: "ALICE" matches alice's two sessions, so the calls return 1, 1 and then 0 once
  // offset reaches 2. Ordering by client puts b-client second.
  EXPECT_EQ(1, UserManager::EnumSession(&alices, 1, &offset, "client", false, "ALICE"));
  EXPECT_EQ(1, UserManager::EnumSession(&alices, 1, &offset, "client", false, "ALICE"));
  EXPECT_EQ(0, UserManager::EnumSession(&alices, 1, &offset, "client", false, "ALICE"));
  ASSERT_EQ(2u, alices.size());
  EXPECT_EQ("b-client", alices[1].client);
}

TEST_F(SessionTest, CountsAndRemovals) {
  ustring a;
  ustring b;
  ustring c;
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc", "10.0.0.2", 1, "Linux", &a));
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc2", "10.0.0.3", 1, "Linux", &b));
  ASSERT_EQ(0, UserManager::CreateSession("@photo", "nas", "10.0.0.4", 1, "Linux", &c));
  ASSERT_EQ(0, UserManager::SetSessionTasks(a, {{1, a, "/docs", 0}}));
  ASSERT_EQ(0, UserManager::SetSessionTasks(c, {{2, c, "/", 0}}));
  int count = 0;
  ASSERT_EQ(0, UserManager::GetSessionCount(&count));
  EXPECT_EQ(3, count);
  ASSERT_EQ(0, UserManager::GetSessionCount(&count, "alice"));
  EXPECT_EQ(2, count);

  ASSERT_EQ(0, UserManager::RemoveSession(b));
  ASSERT_EQ(0, UserManager::GetSessionCount(&count, "alice"));
  EXPECT_EQ(1, count);

  UserInfo alice;
  ASSERT_EQ(0, UserManager::GetUser("alice", &alice));
  // Removing by user deletes alice's remaining session a and its /docs task, which leaves only the
  // share user's session c and its task.
  ASSERT_EQ(0, UserManager::RemoveSession(alice));
  EXPECT_EQ("1|1\n", Query("SELECT (SELECT count(*) FROM session_table), (SELECT count(*) FROM backup_task_table);"));

  ASSERT_EQ(0, UserManager::RemoveAllSessions());
  EXPECT_EQ("0|0\n", Query("SELECT (SELECT count(*) FROM session_table), (SELECT count(*) FROM backup_task_table);"));
}

}  // namespace
