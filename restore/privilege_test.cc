#include "restore/privilege.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Owner, mode and times go through a descriptor of the item itself: a link
// in its place is not followed, and what it leads to keeps its own.
TEST(PrivilegeTest, ApplyPrivilegeNeverFollowsALink) {
  SandboxRoot root;
  const std::string target = root.Path("target");
  const std::string link = root.Path("link");
  WriteFile(target, "t");
  ASSERT_EQ(0, chmod(target.c_str(), 0600));
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  db::Version version;
  version.uid = 1001;
  version.gid = 1001;
  version.mode = 0x4777;
  version.mtime = 1600000000;
  EXPECT_EQ(kFailed, ApplyPrivilege(link, version));
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(0u, st.st_uid);

  EXPECT_EQ(0, ApplyPrivilege(target, version));
  ASSERT_EQ(0, stat(target.c_str(), &st));
  EXPECT_EQ(04777u, st.st_mode & 07777);
  EXPECT_EQ(1600000000, st.st_mtime);
}

}  // namespace
}  // namespace restore
