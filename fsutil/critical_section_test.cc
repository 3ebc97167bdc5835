/*
 * Tests CriticalSection in both its forms and ScopedLock over both together. The helpers probe a
 * lock from outside its holder: a second thread for the mutex, and a second open file description
 * for the flock. The fixture creates a lock file in a sandbox and closes its descriptor after each
 * test.
 */
#include "fsutil/critical_section.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "common/testing/sandbox.h"
#include "fsutil/scoped_lock.h"

namespace {

using testing_util::SandboxRoot;

// Whether another thread could take `m` right now.
bool MutexIsFree(std::mutex& m) {
  bool free = false;
  // A separate thread is needed because try_lock on a std::mutex the calling thread already owns
  // is undefined.
  std::thread([&] {
    if (m.try_lock()) {
      free = true;
      m.unlock();
    }
  }).join();
  return free;
}

// Whether another open file description could flock `path` right now.
bool FileLockIsFree(const std::string& path) {
  // A fresh open gives a new open file description, whose flock conflicts with the fixture's lock
  // even inside this process. A second flock on the same description would just succeed.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return free;
}

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }
  SandboxRoot root;
  const std::string path = root.Path("lock");
  int fd = -1;
};

TEST(CriticalSectionTest, MutexFormEntersOnceAndLeavesOnlyWhenEntered) {
  std::mutex m;
  {
    CriticalSection cs(m);
    ASSERT_EQ(0, cs.Enter());
    // Because the section is already entered, Enter returns 0 without locking the mutex again.
    ASSERT_EQ(0, cs.Enter());  // a second lock of the same mutex would hang
    EXPECT_FALSE(MutexIsFree(m));
    cs.Leave();
    EXPECT_TRUE(MutexIsFree(m));
    cs.Leave();
    EXPECT_FALSE(cs.is_entered());
  }
  CriticalSection holder(m);
  ASSERT_EQ(0, holder.Enter());
  {
    CriticalSection bystander(m);
    bystander.Leave();  // never entered: must not release holder's lock
  }
  EXPECT_FALSE(MutexIsFree(m));
  holder.Leave();
  EXPECT_TRUE(MutexIsFree(m));
}

TEST_F(LockFileTest, FileFormExcludesOtherOpenersUntilLeft) {
  {
    CriticalSection cs(fd);
    ASSERT_EQ(0, cs.Enter());
    ASSERT_EQ(0, cs.Enter());
    EXPECT_FALSE(FileLockIsFree(path));
    cs.Leave();
    EXPECT_TRUE(FileLockIsFree(path));
    ASSERT_EQ(0, cs.Enter());
  }  // the destructor leaves
  EXPECT_TRUE(FileLockIsFree(path));
  // With no descriptor the flock fails, so Enter returns -1 and the section stays unentered.
  CriticalSection bad(-1);
  EXPECT_EQ(-1, bad.Enter());
  EXPECT_FALSE(bad.is_entered());
}

TEST_F(LockFileTest, ScopedLockHoldsBothForItsLife) {
  std::mutex m;
  {
    ScopedLock lock(m, fd);
    EXPECT_TRUE(lock.has_file_lock());
    EXPECT_FALSE(MutexIsFree(m));
    EXPECT_FALSE(FileLockIsFree(path));
  }
  EXPECT_TRUE(MutexIsFree(m));
  EXPECT_TRUE(FileLockIsFree(path));
  {
    // A descriptor of -1 leaves ScopedLock without a file lock, yet the mutex is still taken.
    ScopedLock lock(m, -1);
    EXPECT_FALSE(lock.has_file_lock());
    EXPECT_FALSE(MutexIsFree(m));
  }
  EXPECT_TRUE(MutexIsFree(m));
}

}  // namespace
