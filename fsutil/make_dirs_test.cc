/*
 * Checks fs_make_dirs in a sandbox folder: created levels are reported in order, a second run
 * creates nothing, and a file in the way sets the matching errno.
 */
#include "fsutil/make_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

TEST(MakeDirsTest, CreatesMissingLevelsAndReportsEach) {
  SandboxRoot root;
  std::vector<std::string> created;
  ASSERT_EQ(0, fs_make_dirs(root.Path("a/b//c/"), 0755, [&](const std::string& p) { created.push_back(p); }));
  EXPECT_EQ((std::vector<std::string>{root.Path("a"), root.Path("a/b"), root.Path("a/b//c")}), created);
  created.clear();
  // The same folders, spelled without the doubled and trailing slashes, already exist, so nothing
  // is reported.
  ASSERT_EQ(0, fs_make_dirs(root.Path("a/b/c"), 0755, [&](const std::string& p) { created.push_back(p); }));
  EXPECT_TRUE(created.empty());
}

TEST(MakeDirsTest, ANonFolderInTheWay) {
  SandboxRoot root;
  WriteFile(root.Path("f"), "x");
  EXPECT_EQ(-1, fs_make_dirs(root.Path("f"), 0755));
  EXPECT_EQ(EEXIST, errno);
  // Here the file sits a level above the target, so the result is ENOTDIR rather than EEXIST.
  EXPECT_EQ(-1, fs_make_dirs(root.Path("f/g"), 0755));
  EXPECT_EQ(ENOTDIR, errno);
}

}  // namespace
