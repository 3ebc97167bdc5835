/*
 * Builds a synthetic image in the sandbox and checks the device-uuid reader on a good superblock,
 * a wrong magic under both module names, a file one byte short and a missing path. It also checks
 * that the file-system id of a folder not on btrfs fails.
 */
#include "sdk/btrfs_uuid.h"

#include <gtest/gtest.h>
#include <sys/vfs.h>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"

namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// An image of 64 KiB of zeros and a 4 KiB superblock holding the btrfs magic
// (ASCII "_BHRfS_M" at 0x40) and a device uuid at 0x10B.
std::string Image(const std::string& magic) {
  // 0x10000 + 4096 bytes end exactly at the end of the superblock, so the reader needs every byte.
  std::string image(0x10000 + 4096, '\0');
  // 0x10040 is the superblock offset plus the magic offset 0x40; 0x1010B below is the same base
  // plus the device uuid offset.
  image.replace(0x10040, magic.size(), magic);
  const unsigned char uuid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                  0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
  image.replace(0x1010B, 16, reinterpret_cast<const char*>(uuid), 16);
  return image;
}

class BtrfsUuidTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, Logger::Initialize(Logger::kFile, root.Path("log"), "", 3)); }
  void TearDown() override { ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50)); }
  SandboxRoot root;
};

TEST_F(BtrfsUuidTest, ReadsTheDeviceUuidOfAGoodSuperblock) {
  const std::string dev = root.Path("disk.img");
  WriteFile(dev, Image("_BHRfS_M"));
  std::string uuid;
  ASSERT_EQ(0, SDK::BtrfsDeviceUuid(dev, &uuid));
  EXPECT_EQ("01234567-89ab-cdef-1032-547698badcfe", uuid);
}

TEST_F(BtrfsUuidTest, WrongMagicIsRejectedWithBothValues) {
  const std::string dev = root.Path("disk.img");
  WriteFile(dev, Image("_BHRfS_X"));
  // The preset "kept" shows that a failed read leaves the out-parameter untouched.
  std::string uuid = "kept";
  EXPECT_EQ(-1, SDK::BtrfsDeviceUuid(dev, &uuid));
  EXPECT_EQ("kept", uuid);
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("[ERROR] btrfs/btrfs("));
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("): Magic mismatch 5f42485266535f58:5f42485266535f4d\n"));
  EXPECT_EQ(-1, SDK::BtrfsDeviceUuid(dev, &uuid, true));
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("[ERROR] btrfs/btrfs-old("));
}

TEST_F(BtrfsUuidTest, ShortOrMissingDevicesFail) {
  const std::string dev = root.Path("short.img");
  // Cutting one byte makes read return 0 before the superblock is whole, which takes the EIO path.
  WriteFile(dev, Image("_BHRfS_M").substr(0, 0x10000 + 4095));
  std::string uuid;
  EXPECT_EQ(-1, SDK::BtrfsDeviceUuid(dev, &uuid));
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("Fail to read btrfs superblock '" + dev + "'"));
  EXPECT_EQ(-1, SDK::BtrfsDeviceUuid(root.Path("none"), &uuid));
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("Fail to open device path '" + root.Path("none")));
}

TEST_F(BtrfsUuidTest, FsUuidOfANonBtrfsFolderFails) {
  struct statfs sfs;
  ASSERT_EQ(0, statfs(root.root().c_str(), &sfs));
  // The skip message ties this file-system type to btrfs, where the ioctl could succeed.
  if (static_cast<unsigned long>(sfs.f_type) == 0x9123683EUL) GTEST_SKIP() << "the sandbox lies on btrfs";
  std::string uuid;
  EXPECT_EQ(-1, SDK::BtrfsFsUuid(root.root(), &uuid));
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("[ERROR] btrfs/btrfs("));
}

}  // namespace
