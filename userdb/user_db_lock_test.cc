// The user database's lock file lives in a folder every account can write
// to. These tests attack it as an ordinary user would, and check that the
// operations still complete, and never on a file someone else controls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "common/testing/sandbox.h"
#include "sdk/testing/as_user.h"
#include "userdb/testing/user_db_fixture.h"
#include "userdb/user_manager.h"

namespace {

using testing_util::kNobody;

class UserDbLockTest : public userdb_testing::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    UserManager::Finalize();  // each test plants first, then opens
    testing_util::OpenToEveryone(root);
    ASSERT_EQ(0, unlink(lock_path.c_str()));
    ASSERT_EQ(0, mkdir(root.Path("etc").c_str(), 0755));
    testing_util::WriteFile(root.Path("etc/passwd"), "alice:x:1026:100::/nonexistent:/bin/sh\n");
    testing_util::WriteFile(root.Path("etc/group"), "users:x:100:\n");
    saved_wait = UserManager::m_lock_wait_seconds;
    UserManager::m_lock_wait_seconds = 2;
  }
  void TearDown() override {
    UserManager::m_lock_wait_seconds = saved_wait;
    UserDbTest::TearDown();
  }
  // Whether the lock file is the package's own: a regular file of root,
  // mode 0600.
  bool LockFileIsOurs() const {
    struct stat st;
    return lstat(lock_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & 07777) == 0600;
  }

  const std::string lock_path = root.Path("tmp/user-mgr-lock-file");
  int saved_wait = 0;
};

// A process that holds an exclusive flock on `path` until it is killed.
testing_util::UserProcess HoldLock(uid_t uid, const std::string& path, bool create) {
  return testing_util::UserProcess(uid, [path, create](int ready_fd) {
    const int fd = open(path.c_str(), create ? O_RDWR | O_CREAT | O_EXCL : O_RDONLY, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return;
    (void)!write(ready_fd, "r", 1);
    for (;;) pause();
  });
}

TEST_F(UserDbLockTest, PlantedThingsAtTheLockPathDoNotStopAddUser) {
  const std::string victim = root.Path("victim");
  testing_util::WriteFile(victim, "root's own file\n");
  chmod(victim.c_str(), 0600);
  struct Case {
    const char* name;
    std::function<int()> plant;  // runs as the ordinary user
  };
  const std::string path = lock_path;
  const Case cases[] = {
      {"link to a file of root", [&] { return symlink(victim.c_str(), path.c_str()); }},
      {"fifo", [&] { return mkfifo(path.c_str(), 0666); }},
      {"folder", [&] { return mkdir(path.c_str(), 0777); }},
      {"file anyone may write", [&] {
         const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
         return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0 ? 0 : -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, testing_util::RunAs(kNobody, [&] { return c.plant() == 0 ? 0 : 1; }));
    ASSERT_EQ(0, UserManager::Initialize(db_path));
    EXPECT_EQ(0, UserManager::RemoveUser("alice"));
    EXPECT_EQ(1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));
    EXPECT_TRUE(LockFileIsOurs());
    UserManager::Finalize();
    ASSERT_EQ(0, unlink(lock_path.c_str()));
  }
  EXPECT_EQ("root's own file\n", testing_util::ReadFile(victim));
}

// The user's file is locked the whole time: an operation that trusted it
// would wait without end.
TEST_F(UserDbLockTest, PlantedAndLockedLockFileDoesNotStopAddUser) {
  testing_util::UserProcess holder = HoldLock(kNobody, lock_path, true);
  ASSERT_TRUE(holder.ready());
  ASSERT_EQ(0, UserManager::Initialize(db_path));
  EXPECT_EQ(1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));
  EXPECT_TRUE(LockFileIsOurs());
}

TEST_F(UserDbLockTest, ALockHeldTooLongFailsWithAMessageNamingTheFile) {
  ASSERT_EQ(0, UserManager::Initialize(db_path));
  testing_util::UserProcess holder = HoldLock(0, lock_path, false);  // another root process of the package
  ASSERT_TRUE(holder.ready());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(std::string::npos, Log().find("the lock file '" + lock_path + "' stayed locked")) << Log();
  holder.Stop();
  EXPECT_EQ(1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));
}

// Another process replaced the lock file (as it does with a bad one) after
// this one opened it: the lock must be taken on the file the path names now,
// or the two processes would not exclude each other.
TEST_F(UserDbLockTest, LockIsTakenOnTheFileThePathNamesNow) {
  ASSERT_EQ(0, UserManager::Initialize(db_path));
  const std::string fresh = root.Path("tmp/fresh");
  const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(0, rename(fresh.c_str(), lock_path.c_str()));
  testing_util::UserProcess holder = HoldLock(0, lock_path, false);
  ASSERT_TRUE(holder.ready());
  EXPECT_EQ(-1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));  // waits on the holder's file
  holder.Stop();
  EXPECT_EQ(1, UserManager::AddUser("alice", UserManager::kLocalUser, 0));
}

}  // namespace
