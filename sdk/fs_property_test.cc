/*
 * Tests GetFileSystemProperty against a mount table written into a sandbox file. The cases cover
 * the longest-prefix choice at slash boundaries, an ecryptfs mount nested inside a btrfs volume, a
 * mount point with an escaped space, and the three failure paths. Further cases check the exact,
 * case-sensitive names of FileSystemTypeCode and one probe of the real mount table.
 */
#include "sdk/fs_property.h"

#include <gtest/gtest.h>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

TEST(FsPropertyTest, LongestMountPointAtASlashBoundary) {
  SandboxRoot root;
  const std::string mounts = root.Path("mounts");
  // The "\\040" in the last entry is the mount table's escape for a space. The cases below expect
  // it decoded to "usb disk".
  WriteFile(mounts,
            "/dev/root / ext4 rw 0 0\n"
            "/dev/md2 /volume1 btrfs rw 0 0\n"
            "/dev/md3 /volume10 ext3 rw 0 0\n"
            "/volume1/@secret@ /volume1/secret ecryptfs rw 0 0\n"
            "/dev/sdq1 /volumeUSB1/usb\\040disk vfat ro 0 0\n");
  struct Case { const char* path; const char* mount_point; int type; };
  // "/volume1/secretive" shares the "/volume1/secret" prefix, but "i" follows it, so the result
  // falls back to "/volume1". "/volumeUSB1/usb" is only a prefix of the decoded mount point, so
  // "/" holds it. The vfat entry maps to kFsOther.
  const Case cases[] = {
      {"/volume1/photo/a.jpg", "/volume1", SDK::kFsBtrfs},
      {"/volume1", "/volume1", SDK::kFsBtrfs},
      {"/volume10/x", "/volume10", SDK::kFsExt3},  // not taken for /volume1
      {"/volume1/secret/doc", "/volume1/secret", SDK::kFsEcryptfs},
      {"/volume1/secretive", "/volume1", SDK::kFsBtrfs},
      {"/volumeUSB1/usb disk/f", "/volumeUSB1/usb disk", SDK::kFsOther},
      {"/volumeUSB1/usb", "/", SDK::kFsExt4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SDK::FileSystemProperty prop;
    ASSERT_EQ(0, SDK::GetFileSystemProperty(c.path, &prop, mounts));
    EXPECT_EQ(c.mount_point, prop.mount_point);
    EXPECT_EQ(c.type, prop.type);
  }
  // A path that equals a mount point exactly still matches, and that entry's device and ro flag
  // are carried over.
  SDK::FileSystemProperty prop;
  ASSERT_EQ(0, SDK::GetFileSystemProperty("/volumeUSB1/usb disk", &prop, mounts));
  EXPECT_EQ("/dev/sdq1", prop.device);
  EXPECT_TRUE(prop.read_only);
}

TEST(FsPropertyTest, FailuresAreReported) {
  SandboxRoot root;
  const std::string mounts = root.Path("mounts");
  WriteFile(mounts, "/dev/md2 /volume1 btrfs rw 0 0\n");
  SDK::FileSystemProperty prop;
  EXPECT_EQ(-1, SDK::GetFileSystemProperty("/volume2/x", &prop, mounts));  // no entry holds it
  // A relative path is rejected before the table is read.
  EXPECT_EQ(-1, SDK::GetFileSystemProperty("volume1/x", &prop, mounts));
  // A table file that does not exist makes the read fail, so the result is -1.
  EXPECT_EQ(-1, SDK::GetFileSystemProperty("/volume1/x", &prop, root.Path("none")));
}

TEST(FsPropertyTest, TypeCodes) {
  struct Case { const char* name; int code; };
  // Matching is exact and case-sensitive: "EXT4" and the empty name both give 0.
  const Case cases[] = {{"ext4", 1}, {"btrfs", 2}, {"ecryptfs", 3}, {"ext3", 4}, {"xfs", 0}, {"", 0}, {"EXT4", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, SDK::FileSystemTypeCode(c.name));
  }
}

// Uses the default "/proc/mounts". Whatever else is mounted, "/" itself is held by a root entry.
TEST(FsPropertyTest, RealMountTableHoldsRoot) {
  SDK::FileSystemProperty prop;
  ASSERT_EQ(0, SDK::GetFileSystemProperty("/", &prop));
  EXPECT_EQ("/", prop.mount_point);
}

}  // namespace
