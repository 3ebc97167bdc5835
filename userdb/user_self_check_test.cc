#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "userdb/testing/user_db_fixture.h"
#include "userdb/user_manager.h"
#include "userdb/volume_marker.h"

namespace {

using testing_util::WriteFile;

class SelfCheckTest : public userdb_testing::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    for (const char* dir : {"etc", "etc/orva", "homes", "homes/alice", "volume1", "volume1/photo", "volume1/secret",
                            "volume2", "volume2/snap", "other", "other/loose"}) {
      ASSERT_EQ(0, mkdir(root.Path(dir).c_str(), 0755)) << dir;
    }
    WriteFile(root.Path("etc/passwd"), "alice:x:1026:200::" + root.Path("homes/alice") +
                                           ":/bin/sh\nrobert:x:1027:100::/nonexistent:/bin/sh\n");
    WriteFile(root.Path("etc/group"), "users:x:100:\nstaff:x:200:\n");
    WriteFile(root.Path("etc/shadow"), "alice:*:19000:0:99999:7::1:\nrobert:*:19000:0:99999:7:::\n");
    WriteFile(root.Path("etc/orva/shares.conf"),
              "[photo]\npath=" + root.Path("volume1/photo") + "\n[secret]\npath=" + root.Path("volume1/secret") +
                  "\nencryption=yes\n[snap]\npath=" + root.Path("volume2/snap") + "\n[loose]\npath=" +
                  root.Path("other/loose") + "\n[moved]\npath=" + root.Path("other/loose") + "\n");
    WriteFile(mounts, "/dev/sda1 " + root.Path("volume1") + " ext4 rw,relatime 0 0\n/dev/sdb1 " +
                          root.Path("volume2") + " btrfs ro,subvol=#snapshot 0 0\nproc /proc proc rw 0 0\n");
    saved_mounts = UserManager::m_mounts_path;
    UserManager::m_mounts_path = mounts;
  }
  void TearDown() override {
    UserManager::m_mounts_path = saved_mounts;
    UserDbTest::TearDown();
  }

  const std::string mounts = root.Path("mounts");
  ustring saved_mounts;
};

TEST_F(SelfCheckTest, BringsTheTableInLineWithThePlatform) {
  WriteFile(root.Path("etc/orvainfo.conf"), "userHomeEnable=\"yes\"\ndomain_enabled=\"yes\"\n");
  InsertUserRow("alice", UserManager::kLocalUser, 1, 1026, 0, "/old/path");
  InsertUserRow("bob", UserManager::kLocalUser, 2, 1027, UserManager::kAttrExpired);
  InsertUserRow("gone", UserManager::kLocalUser, 3, 3000);
  InsertUserRow("carol", UserManager::kLdapUser, 4, 5000);
  InsertUserRow("dave", UserManager::kDomainUser, 5, 6000);
  InsertUserRow("@photo", UserManager::kShareUser, 6);
  InsertUserRow("@secret", UserManager::kShareUser, 7, 0, UserManager::kAttrEncryptedShare);
  InsertUserRow("@snap", UserManager::kShareUser, 8);
  InsertUserRow("@moved", UserManager::kShareUser, 9, 0, 0, "/somewhere/else");
  InsertUserRow("@vanished", UserManager::kShareUser, 10);
  ASSERT_EQ(0, UserManager::InsertRotateSettingTable(10, 3, "fifo"));
  ustring session;
  ASSERT_EQ(0, UserManager::CreateSession("bob", "pc", "10.0.0.2", 1, "Linux", &session));

  std::vector<ustring> removed;
  ASSERT_EQ(0, UserManager::SelfCheck(&removed));
  std::sort(removed.begin(), removed.end());
  // Directory accounts of a service that is off go by type, unlisted.
  EXPECT_EQ((std::vector<ustring>{"gone", "photo", "vanished"}), removed);

  char home[PATH_MAX];
  ASSERT_NE(nullptr, realpath(root.Path("homes/alice").c_str(), home));
  EXPECT_EQ("1|alice|2|200|" + std::string(home) + "/Tessarine\n2|robert|0|100|\n5|dave|0|100|\n7|@secret|8|100|" +
                root.Path("volume1/secret") + "\n8|@snap|0|100|" + root.Path("volume2/snap") + "\n9|@moved|0|100|" +
                root.Path("other/loose") + "\n",
            Query("SELECT view_id, name, attribute, gid, watch_path FROM user_table ORDER BY view_id;"));
  EXPECT_EQ("0\n", Query("SELECT count(*) FROM session_table;"));  // the renamed account's sessions go
  EXPECT_EQ("0\n", Query("SELECT view_id FROM rotate_setting_table;"));
}

TEST_F(SelfCheckTest, WatchPathIsEmptyWhileTheUserHomeServiceIsOff) {
  InsertUserRow("alice", UserManager::kLocalUser, 1, 1026, 0, "/old/path");
  InsertUserRow("carol", UserManager::kLdapUser, 2, 5000);
  InsertUserRow("dave", UserManager::kDomainUser, 3, 6000);
  ASSERT_EQ(0, UserManager::SelfCheck());
  EXPECT_EQ("alice|\n", Query("SELECT name, watch_path FROM user_table;"));
}

TEST_F(SelfCheckTest, VolumeTestLooksAtTheVolumeThatHoldsThePath) {
  WriteFile(mounts, "/dev/sda1 /volume1 ext4 rw 0 0\n/dev/sda2 /volume1/sub#snapshot btrfs ro 0 0\n"
                    "/dev/sdc1 /volume\\0402 ext4 rw 0 0\n");
  struct Case {
    const char* path;
    int want;
  };
  const Case cases[] = {
      {"/volume1/photo", 1},      {"/volume1", 1},           {"/volume1/sub#snapshot/x", 0},
      {"/volume10/photo", 0},     {"/volume 2/music", 1},    {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.want, IsOnVolumeWithoutMarkers(c.path, {"#snapshot"}, mounts));
  }
  EXPECT_EQ(0, IsOnVolumeWithoutMarkers("/volume1/photo", {"#snapshot"}, root.Path("missing")));
}

}  // namespace
