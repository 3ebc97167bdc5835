/*
 * Checks fs_replace_file under both durabilities: the new file inherits mode and attributes from
 * the old one, no temporary name is left, and an injected error at each file-system call leaves
 * the old or the new content with the injected errno reported. It also checks that dropping an
 * uncommitted FileReplacement removes its new file.
 */
#include "fsutil/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "fsutil/dir_fd.h"
#include "fsutil/fs_fault.h"
#include "fsutil/testing/fault_loop.h"

namespace {

using fsutil_testing::FaultRun;
using fsutil_testing::RunFaultLoop;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

std::vector<std::string> Names(const std::string& folder) {
  DirFd dir;
  std::vector<std::string> names;
  EXPECT_EQ(0, DirFd::Open(folder.c_str(), &dir));
  EXPECT_EQ(0, dir.List(&names));
  return names;
}

TEST(FileReplacementTest, NewFileTakesTheModeAndAttributesOfTheOld) {
  SandboxRoot root;
  const std::string path = root.Path("record");
  WriteFile(path, "old");
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  // The sandbox's file system may refuse user attributes, so the attribute is checked only when it
  // could be set.
  const bool has_xattr = setxattr(path.c_str(), "user.tag", "v", 1, 0) == 0;
  for (Durability durability : {Durability::kSynced, Durability::kUnsynced}) {
    ASSERT_EQ(0, fs_replace_file(path, "new", 0600, durability));
    EXPECT_EQ("new", ReadFile(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The mode comes from the old file, 0640, not from the 0600 passed in.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    if (has_xattr) {
      char value[4] = {};
      EXPECT_EQ(1, getxattr(path.c_str(), "user.tag", value, sizeof value));
    }
    EXPECT_EQ(std::vector<std::string>{"record"}, Names(root.root()));
  }
}

// Every call the replacement makes fails in turn: the path holds the old
// content or the complete new one, and no temporary file stays behind.
TEST(FileReplacementTest, FaultAtEachCallLeavesOldOrNew) {
  SandboxRoot root;
  const std::string path = root.Path("record");
  for (Durability durability : {Durability::kSynced, Durability::kUnsynced}) {
    for (int err : {ENOSPC, EIO}) {
      int rc = 0, rc_errno = 0;
      // The first callback resets the path to "old" and the second captures errno right after the
      // call, before the checks can change it; the count of fault points returned must exceed
      // four.
      const int64_t points = RunFaultLoop(
          FsCall::kAny, err, [&] { WriteFile(path, "old"); },
          [&] {
            rc = fs_replace_file(path, "new", 0644, durability);
            rc_errno = errno;
          },
          [&](const FaultRun& run) {
            EXPECT_EQ(rc == 0 ? "new" : "old", ReadFile(path));
            if (rc != 0) {
              EXPECT_EQ(run.err, rc_errno);
            }
            // Only a fault in the removal of the exchanged old file may leave it.
            for (const std::string& name : Names(root.root())) {
              if (name == "record") continue;
              // A leftover is allowed only when the kUnsynced exchange succeeded and the unlink of
              // the old file then failed; it is deleted here so the next run starts clean.
              EXPECT_EQ(Durability::kUnsynced, durability);
              EXPECT_EQ(FsCall::kUnlink, run.fired_kind);
              EXPECT_EQ(0, rc);
              ASSERT_EQ(0, unlink(root.Path(name).c_str()));
            }
          });
      EXPECT_GT(points, 4);
      std::printf("fs_replace_file fault points (%s, errno %d): %lld\n",
                  durability == Durability::kSynced ? "synced" : "unsynced", err, static_cast<long long>(points));
    }
  }
}

TEST(FileReplacementTest, AbandonedReplacementRemovesItsFile) {
  SandboxRoot root;
  const std::string path = root.Path("record");
  WriteFile(path, "old");
  {
    FileReplacement file;
    ASSERT_EQ(0, file.Create(path, 0644));
    // The target and the new temporary file.
    EXPECT_EQ(2u, Names(root.root()).size());
  }
  EXPECT_EQ(std::vector<std::string>{"record"}, Names(root.root()));
  EXPECT_EQ("old", ReadFile(path));
}

}  // namespace
