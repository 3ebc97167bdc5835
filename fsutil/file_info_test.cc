/*
 * Tests FSGetFileInfo on each kind of item in a sandbox, including a link whose path resolves to
 * its target and a dangling link that keeps its own path. It also covers the failures that leave
 * the record untouched and exactly which fields FileInfo equality compares. Finally it checks
 * FSExists and FSUtime before and after a file is created.
 */
#include "fsutil/file_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "common/testing/sandbox.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

TEST(FileInfoTest, DescribesEachKindOfItem) {
  SandboxRoot root;
  const std::string file = root.Path("file");
  const std::string folder = root.Path("folder");
  const std::string link = root.Path("link");
  const std::string dangling = root.Path("dangling");
  const std::string fifo = root.Path("fifo");
  WriteFile(file, "12345");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
  // "nowhere" is never created, so realpath fails on this link and the record keeps the link's own
  // path.
  ASSERT_EQ(0, symlink(root.Path("nowhere").c_str(), dangling.c_str()));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

  struct Case {
    const char* name;
    std::string path;
    int type;
    int exists;
    std::string resolved;  // the path the record names
  };
  const Case cases[] = {
      {"regular file", file, kFileTypeRegular, 1, file},
      {"folder", folder, kFileTypeFolder, 1, folder},
      // A link is described by lstat, but its path resolves to the target.
      {"link", link, kFileTypeLink, 1, file},
      {"dangling link keeps its path", dangling, kFileTypeLink, 1, dangling},
      {"fifo", fifo, kFileTypeFifo, 1, fifo},
      {"missing", root.Path("missing"), kFileTypeRegular, 0, root.Path("missing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileInfo info;
    // Taken before the call, so a missing item's mtime, the time of the query, is at least this
    // value.
    const time_t before = time(nullptr);
    ASSERT_EQ(0, FSGetFileInfo(c.path, &info));
    EXPECT_EQ(c.type, info.type);
    EXPECT_EQ(c.exists, info.exists);
    EXPECT_EQ(c.resolved, info.path);
    if (c.exists) {
      struct stat st;
      // lstat rather than stat, so the link case is compared with the link's own size, mtime and
      // mode, not the target's.
      ASSERT_EQ(0, lstat(c.path.c_str(), &st));
      EXPECT_EQ(st.st_size, info.size);
      EXPECT_EQ(st.st_mtime, info.mtime);
      EXPECT_EQ(st.st_mode, info.mode);
    } else {
      EXPECT_EQ(0, info.size);
      // A missing item keeps the zero size and mode of a fresh record.
      EXPECT_EQ(0u, info.mode);
      EXPECT_GE(info.mtime, before);
    }
  }
}

TEST(FileInfoTest, EmptyPathAndFailedQueryLeaveTheRecord) {
  SandboxRoot root;
  const std::string file = root.Path("file");
  WriteFile(file, "x");
  FileInfo info;
  // A marker value that shows whether either failing call wrote the record.
  info.path = "untouched";
  // The empty path returns -1 before any query.
  EXPECT_EQ(-1, FSGetFileInfo("", &info));
  // A regular file used as a folder: lstat fails with ENOTDIR, not ENOENT.
  EXPECT_EQ(-2, FSGetFileInfo(file + "/below", &info));
  EXPECT_EQ("untouched", info.path);
}

TEST(FileInfoTest, EqualityIgnoresOwnerAndMode) {
  FileInfo a;
  a.path = "/p";
  a.exists = 1;
  a.size = 3;
  a.mtime = 100;
  // b differs from a only in owner and mode, so the two must still compare equal.
  FileInfo b = a;
  b.uid = 5;
  b.mode = 0777;
  EXPECT_TRUE(a == b);
  struct Change { const char* name; void (*apply)(FileInfo*); };
  const Change changes[] = {
      {"exists", [](FileInfo* f) { f->exists = 0; }},
      {"size", [](FileInfo* f) { f->size = 4; }},
      {"mtime", [](FileInfo* f) { f->mtime = 101; }},
      {"type", [](FileInfo* f) { f->type = kFileTypeFolder; }},
      {"path", [](FileInfo* f) { f->path = "/q"; }},
      {"second name", [](FileInfo* f) { f->second_name = "n"; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // Each change is applied to a fresh copy of a, so exactly one compared field differs per case.
    FileInfo changed = a;
    c.apply(&changed);
    EXPECT_FALSE(a == changed);
  }
}

TEST(FileInfoTest, UtimeAndExists) {
  SandboxRoot root;
  const std::string file = root.Path("file");
  EXPECT_FALSE(FSExists(file));
  // Before the file exists, utimensat fails and FSUtime gives -1.
  EXPECT_EQ(-1, FSUtime(file, 1000, 2000));
  WriteFile(file, "x");
  EXPECT_TRUE(FSExists(file));
  ASSERT_EQ(0, FSUtime(file, 1000, 2000));
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  // Both times come back exactly, since FSUtime sets whole seconds.
  EXPECT_EQ(1000, st.st_atime);
  EXPECT_EQ(2000, st.st_mtime);
}

}  // namespace
