/*
 * Tests the fault seam and the errno mapping against real files in a sandbox folder. They check
 * that a fault fails only the Nth call of its kind and keeps failing in from-Nth-on mode. They
 * check that kAny counts every kind, that a fault disarms when its scope ends, and that calls
 * inside an uncounted scope or made by the logger are skipped. Each test arms at most one fault at
 * a time, since arming a second aborts.
 */
#include "fsutil/fs_fault.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/testing/sandbox.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_error.h"
#include "fsutil/logger.h"
#include "fsutil/scoped_fd.h"

namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;

TEST(FsFaultTest, FailsOnlyTheNthCallOfItsKind) {
  SandboxRoot root;
  ScopedFd fd(fs_open(root.Path("f").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_TRUE(fd.is_open());
  ScopedFsFault fault(FsCall::kWrite, 2, ENOSPC);
  EXPECT_EQ(1, fs_write(fd.get(), "a", 1));
  EXPECT_EQ(0, fs_fsync(fd.get()));  // another kind: not counted
  EXPECT_FALSE(fault.fired());
  errno = 0;
  EXPECT_EQ(-1, fs_write(fd.get(), "b", 1));
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_TRUE(fault.fired());
  EXPECT_EQ(1, fs_write(fd.get(), "c", 1));  // only the Nth fails
  // Three writes are counted: "a", the failed "b" and "c"; the fsync is another kind and not among
  // them.
  EXPECT_EQ(3, fault.calls());
}

TEST(FsFaultTest, FromNthOnKeepsFailing) {
  ScopedFsFault fault(FsCall::kXattr, 1, ENOTSUP, FsFaultMode::kFromNthOn);
  char buf[8];
  for (int i = 0; i < 3; ++i) {
    errno = 0;
    EXPECT_EQ(-1, fs_getxattr("/", "user.x", buf, sizeof buf));
    EXPECT_EQ(ENOTSUP, errno);
  }
}

TEST(FsFaultTest, AnyKindCountsEveryCallAndTheScopeDisarms) {
  SandboxRoot root;
  const std::string path = root.Path("f");
  {
    ScopedFsFault fault(FsCall::kAny, 3, EIO);
    ScopedFd fd(fs_open(path.c_str(), O_WRONLY | O_CREAT, 0600));  // 1: create
    ASSERT_TRUE(fd.is_open());
    EXPECT_EQ(1, fs_write(fd.get(), "a", 1));  // 2: write
    // Under kAny the create, the write and the sync share one count, so the sync is the third call
    // and fails.
    EXPECT_EQ(-1, fs_fsync(fd.get()));         // 3: sync fails
    EXPECT_EQ(EIO, errno);
  }
  // The fault's scope has ended, so these calls run unarmed and succeed.
  ScopedFd fd(fs_open(path.c_str(), O_RDONLY));
  EXPECT_TRUE(fd.is_open());
  EXPECT_EQ(0, fs_unlink(path.c_str()));
}

TEST(FsFaultTest, UncountedScopeIsNeitherCountedNorFailed) {
  SandboxRoot root;
  ScopedFd fd(fs_open(root.Path("f").c_str(), O_WRONLY | O_CREAT, 0600));
  ScopedFsFault fault(FsCall::kWrite, 1, ENOSPC);
  {
    ScopedFsUncounted log_write;
    EXPECT_EQ(1, fs_write(fd.get(), "a", 1));
  }
  // The write in the uncounted scope left the count at 0, so this write is still the first one and
  // fails.
  EXPECT_EQ(0, fault.calls());
  EXPECT_EQ(-1, fs_write(fd.get(), "b", 1));
}

// A log line never takes or shifts a fault aimed at an operation.
TEST(FsFaultTest, TheLoggersWritesAreNotCounted) {
  SandboxRoot root;
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, root.Path("log"), "", 3));
  {
    ScopedFsFault fault(FsCall::kAny, 1, EIO);
    TESS_ERROR("file_op_debug", "[ERROR] test(%d): a line\n");
    // The logger's write to its file never reaches the count, so a kAny fault aimed at call 1
    // stays unfired.
    EXPECT_EQ(0, fault.calls());
  }
  ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50));
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("a line"));
}

TEST(FsFaultTest, OpenCountsAsCreateOrReadByItsFlags) {
  SandboxRoot root;
  const std::string path = root.Path("f");
  {
    ScopedFsFault fault(FsCall::kOpenRead, 1, EIO);
    // O_WRONLY with O_CREAT counts as kCreate, so a kOpenRead fault lets this open through.
    ScopedFd created(fs_open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    EXPECT_TRUE(created.is_open());
    EXPECT_FALSE(fault.fired());
    ScopedFd read(fs_open(path.c_str(), O_RDONLY));
    EXPECT_FALSE(read.is_open());
    EXPECT_TRUE(fault.fired());
  }
  ScopedFsFault fault(FsCall::kCreate, 1, EDQUOT);
  // O_TRUNC alone is enough to make the open count as kCreate, and EDQUOT then reads as no space.
  ScopedFd truncating(fs_open(path.c_str(), O_WRONLY | O_TRUNC));
  EXPECT_FALSE(truncating.is_open());
  EXPECT_TRUE(fs_is_no_space(errno));
}

TEST(FsErrorTest, KindsOfErrno) {
  EXPECT_EQ(FsError::kNoSpace, fs_error_from_errno(ENOSPC));
  EXPECT_EQ(FsError::kNoSpace, fs_error_from_errno(EDQUOT));
  EXPECT_EQ(FsError::kTooLarge, fs_error_from_errno(EFBIG));
  EXPECT_EQ(FsError::kFailed, fs_error_from_errno(EIO));
  EXPECT_EQ(FsError::kLink, fs_error_from_errno(ELOOP));
  EXPECT_EQ(FsError::kNone, fs_error_from_errno(0));
}

}  // namespace
