/*
 * Checks that GetShareVolumeUuid fails on each path with its own logged message and leaves the
 * output string untouched, using a sandboxed shares.conf and mounts table in which no volume
 * yields a uuid.
 */
#include "sdk/volume_uuid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"

namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

TEST(VolumeUuidTest, EachFileSystemTypeTakesItsWay) {
  SandboxRoot root;
  for (const char* dir : {"etc", "etc/orva"}) ASSERT_EQ(0, mkdir(root.Path(dir).c_str(), 0755));
  WriteFile(root.Path("etc/orva/shares.conf"), "[ext]\npath=/volume1/ext\n[xfs]\npath=/volume2/x\n");
  const std::string mounts = root.Path("mounts");
  WriteFile(mounts, "/dev/md2 /volume1 ext4 rw 0 0\n/dev/md3 /volume2 xfs rw 0 0\n");
  // Logging goes to a file at level 3 so each case's message can be searched in it; the last step
  // sets stderr logging back for later tests.
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, root.Path("log"), "", 3));
  struct Case { const char* share; const char* message; };
  const Case cases[] = {
      {"ext", "): Failed to get volume id from '/dev/md2'\n"},  // no volume-id store here
      {"xfs", "): Unknow file system type: 0 ('/volume2')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    SDK::Share share;
    ASSERT_EQ(0, share.Open(c.share, 0));
    std::string uuid = "kept";
    EXPECT_EQ(-1, SDK::GetShareVolumeUuid(share, &uuid, mounts));
    EXPECT_EQ("kept", uuid);
    EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find(c.message));
  }
  // A default Share has no recycle-bin path, so the first check already fails.
  SDK::Share empty;
  std::string uuid;
  EXPECT_EQ(-1, SDK::GetShareVolumeUuid(empty, &uuid, mounts));
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("): Failed to get sharebin path of ''\n"));
  ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50));
}

}  // namespace
