/*
 * Tests folder listing on a sandbox folder holding a regular file, a subfolder, a relative link
 * and a FIFO, once without flags and once with kDirFetchInfo. It also checks that opening a
 * missing path or a regular file fails and leaves the handle closed.
 */
#include "fsutil/dir_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "common/testing/sandbox.h"
#include "fsutil/file_info.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

TEST(DirHandleTest, ListsEveryEntryWithItsTypeAndOptionalInfo) {
  SandboxRoot root;
  const std::string folder = root.Path("d");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  WriteFile(folder + "/file", "12345");
  ASSERT_EQ(0, mkdir((folder + "/sub").c_str(), 0755));
  ASSERT_EQ(0, symlink("file", (folder + "/link").c_str()));
  ASSERT_EQ(0, mkfifo((folder + "/fifo").c_str(), 0600));
  // UTIME_OMIT leaves the access time alone, while the modification time becomes exactly 1234567
  // seconds so the fetched mtime can be compared.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (folder + "/file").c_str(), times, 0));

  for (int flags : {0, kDirFetchInfo}) {
    SCOPED_TRACE(flags);
    DirHandle dir;
    ASSERT_EQ(0, FSOpenDir(folder, flags, &dir));
    std::map<std::string, DirEntry> seen;
    DirEntry entry;
    int rc;
    while ((rc = FSReadDir(&dir, &entry)) == 1) seen[entry.name] = entry;
    ASSERT_EQ(0, rc);
    ASSERT_EQ(6u, seen.size());  // ".", ".." and the four items
    EXPECT_EQ(kFileTypeFolder, seen["."].type);
    EXPECT_EQ(kFileTypeRegular, seen["file"].type);
    EXPECT_EQ(kFileTypeFolder, seen["sub"].type);
    EXPECT_EQ(kFileTypeLink, seen["link"].type);
    EXPECT_EQ(kFileTypeFifo, seen["fifo"].type);
    // Without kDirFetchInfo, size and mtime keep DirEntry's zero defaults; with it, "file" reports
    // the 5 bytes of "12345".
    EXPECT_EQ(flags ? 5 : 0, seen["file"].size);
    EXPECT_EQ(flags ? 1234567 : 0, seen["file"].mtime);
    FSCloseDir(&dir);
    EXPECT_FALSE(dir.is_open());
    // The closed handle has no stream, so reading logs EBADF and fails.
    EXPECT_EQ(-1, FSReadDir(&dir, &entry));
  }
}

TEST(DirHandleTest, OpenFailsForMissingFoldersAndFiles) {
  SandboxRoot root;
  WriteFile(root.Path("file"), "x");
  // The missing path fails with ENOENT; the regular file fails through O_DIRECTORY.
  for (const std::string& path : {root.Path("missing"), root.Path("file")}) {
    SCOPED_TRACE(path);
    DirHandle dir;
    EXPECT_EQ(-1, FSOpenDir(path, 0, &dir));
    EXPECT_FALSE(dir.is_open());
  }
}

}  // namespace
