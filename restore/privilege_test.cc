#include "restore/privilege.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/testing/sandbox.h"
#include "restore/outcome.h"

namespace restore {
namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

// A reason left in errno by an earlier call never passes for the reason of a
// conversion that failed without setting one (a malformed AppleDouble file).
TEST(PrivilegeTest, MacMetadataFailureIsNotTakenForAFullVolumeFromAStaleErrno) {
  SandboxRoot root;
  const std::string bad = root.Path("bad.adouble");
  const std::string item = root.Path("item");
  WriteFile(bad, "not an AppleDouble file at all");
  WriteFile(item, "x");
  errno = ENOSPC;
  EXPECT_EQ(kFailed, PrepareMacAttr(bad, item));
}

// Owner, mode and times go through the descriptor of the item the restore
// made: a link put in its place by name is not followed, and what it leads
// to keeps its own.
TEST(PrivilegeTest, ApplyPrivilegeNeverFollowsALink) {
  SandboxRoot root;
  const std::string item = root.Path("item");
  const std::string target = root.Path("target");
  WriteFile(item, "i");
  WriteFile(target, "t");
  ASSERT_EQ(0, chmod(target.c_str(), 0600));
  const int fd = open(item.c_str(), O_RDONLY | O_NOFOLLOW);
  ASSERT_GE(fd, 0);
  const std::string aside = root.Path("aside");
  ASSERT_EQ(0, rename(item.c_str(), aside.c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), item.c_str()));
  db::Version version;
  version.uid = 1001;
  version.gid = 1001;
  version.mode = 0x4777;
  version.mtime = 1600000000;
  EXPECT_EQ(0, ApplyPrivilege(fd, version));
  close(fd);
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(0u, st.st_uid);
  ASSERT_EQ(0, stat(aside.c_str(), &st));
  EXPECT_EQ(04777u, st.st_mode & 07777);
  EXPECT_EQ(1001u, st.st_uid);
  EXPECT_EQ(1600000000, st.st_mtime);
}

}  // namespace
}  // namespace restore
