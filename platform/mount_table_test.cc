/*
 * Tests escape decoding case by case, reading a sample table into entries and volumes, and the
 * register, check and unregister cycle of a service volume.
 */
#include "platform/mount_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/sandbox.h"
#include "platform/platform_error.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

TEST(MountTableTest, DecodesOctalEscapes) {
  struct Case { const char* in; const char* out; };
  // The first three cases decode a blank, a tab and a backslash. The next three are left alone:
  // only two digits, a non-octal 8, and 0777, which is beyond a byte.
  const Case cases[] = {
      {"/volume1/my\\040share", "/volume1/my share"}, {"tab\\011x", "tab\tx"}, {"back\\134slash", "back\\slash"},
      {"short\\04", "short\\04"}, {"not\\08x", "not\\08x"}, {"big\\777", "big\\777"}, {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, DecodeMountField(c.in));
  }
}

TEST(MountTableTest, ReadsEntriesAndVolumes) {
  SandboxRoot root;
  const std::string mounts = root.Path("mounts");
  WriteFile(mounts,
            "proc /proc proc rw,nosuid 0 0\n"
            "/dev/md2 /volume1 btrfs rw,relatime 0 0\n"
            "/dev/sdq1 /volumeUSB1/usb\\040disk ext4 ro,noatime 0 0\n"
            "short line\n");
  std::vector<MountEntry> all;
  ASSERT_EQ(0, ReadMountTable(&all, mounts));
  // "short line" has only two fields and is skipped, leaving three entries. The proc line is not a
  // /dev device, so two volumes remain.
  ASSERT_EQ(3u, all.size());
  std::vector<MountEntry> volumes;
  ASSERT_EQ(0, ORVAVolumeListGet(&volumes, mounts));
  ASSERT_EQ(2u, volumes.size());
  EXPECT_EQ("/volume1", volumes[0].mount_point);
  EXPECT_FALSE(volumes[0].read_only);
  EXPECT_EQ(kVolumeMarkSyncable, volumes[0].marks);  // read-write: can hold a synced share
  EXPECT_EQ("/volumeUSB1/usb disk", volumes[1].mount_point);
  EXPECT_TRUE(volumes[1].read_only);
  EXPECT_EQ("", volumes[1].marks);
  EXPECT_EQ(-1, ReadMountTable(&all, root.Path("none")));
}

TEST(MountTableTest, VolumeRegistrationIsRecorded) {
  SandboxRoot root;
  // The package folder is made beforehand so the registration file has a folder to go in.
  for (const char* dir : {"var", "var/packages", "var/packages/Tessarine"}) {
    ASSERT_EQ(0, mkdir(root.Path(dir).c_str(), 0755));
  }
  EXPECT_EQ(0, ORVAServiceVolumeIsRegistered("Tessarine"));
  ASSERT_EQ(0, ORVAServiceVolumeRegister("Tessarine"));
  EXPECT_EQ(1, ORVAServiceVolumeIsRegistered("Tessarine"));
  ASSERT_EQ(0, ORVAServiceVolumeUnregister("Tessarine"));
  EXPECT_EQ(0, ORVAServiceVolumeIsRegistered("Tessarine"));
  // "../etc" is not a single path component, so nothing is written and the parameter error is set.
  EXPECT_EQ(-1, ORVAServiceVolumeRegister("../etc"));
  EXPECT_EQ(kPlatformErrBadParameter, QLIBCErrGet());
}

}  // namespace
