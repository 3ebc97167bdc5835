/*
 * Tests UserManager::SelfCheck against a sandbox laid out like the platform: passwd, group and
 * shadow files, a shares.conf, a mount table and, in some tests, an orvainfo.conf. The fixture
 * builds the sandbox in SetUp and points the static UserManager::m_mounts_path at the sandbox
 * mount table. TearDown puts the saved path back so later tests see the original. Each test seeds
 * user_table rows, sessions and rotate settings, runs SelfCheck, and compares the reported names
 * and the tables read back through Query. The volume test calls IsOnVolumeWithoutMarkers directly
 * against hand-written mount tables.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "sdk/testing/as_user.h"
#include "userdb/testing/user_db_fixture.h"
#include "userdb/user_manager.h"
#include "userdb/volume_marker.h"

namespace {

using testing_util::WriteFile;

class SelfCheckTest : public userdb_testing::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    // Parents come before children because mkdir makes one level at a time; the ASSERT stops SetUp
    // at the first directory that cannot be made and names it.
    for (const char* dir : {"etc", "etc/orva", "homes", "homes/alice", "volume1", "volume1/photo", "volume1/secret",
                            "volume2", "volume2/snap", "other", "other/loose"}) {
      ASSERT_EQ(0, mkdir(root.Path(dir).c_str(), 0755)) << dir;
    }
    // alice's home is a real sandbox folder, while robert's is /nonexistent; robert takes uid
    // 1027, the uid the test rows give to bob.
    WriteFile(root.Path("etc/passwd"), "alice:x:1026:200::" + root.Path("homes/alice") +
                                           ":/bin/sh\nrobert:x:1027:100::/nonexistent:/bin/sh\n");
    WriteFile(root.Path("etc/group"), "users:x:100:\nstaff:x:200:\n");
    // In shadow's eighth field, the account expiry, alice has a value and robert has none.
    WriteFile(root.Path("etc/shadow"), "alice:*:19000:0:99999:7::1:\nrobert:*:19000:0:99999:7:::\n");
    // Shares loose and moved point at the same folder; secret alone carries encryption=yes.
    WriteFile(root.Path("etc/orva/shares.conf"),
              "[photo]\npath=" + root.Path("volume1/photo") + "\n[secret]\npath=" + root.Path("volume1/secret") +
                  "\nencryption=yes\n[snap]\npath=" + root.Path("volume2/snap") + "\n[loose]\npath=" +
                  root.Path("other/loose") + "\n[moved]\npath=" + root.Path("other/loose") + "\n");
    // volume1 is mounted read-write and volume2 read-only with a #snapshot subvolume; the proc
    // line lies outside the sandbox.
    WriteFile(mounts, "/dev/sda1 " + root.Path("volume1") + " ext4 rw,relatime 0 0\n/dev/sdb1 " +
                          root.Path("volume2") + " btrfs ro,subvol=#snapshot 0 0\nproc /proc proc rw 0 0\n");
    // m_mounts_path is static and outlives the test, so its prior value is kept here for TearDown.
    saved_mounts = UserManager::m_mounts_path;
    UserManager::m_mounts_path = mounts;
  }
  void TearDown() override {
    UserManager::m_mounts_path = saved_mounts;
    UserDbTest::TearDown();
  }

  // The mount table sits inside the sandbox root, so each test writes its own.
  const std::string mounts = root.Path("mounts");
  ustring saved_mounts;
};

TEST_F(SelfCheckTest, BringsTheTableInLineWithThePlatform) {
  // Turns on both the user home and the domain service for this test; the next test leaves the
  // file out.
  WriteFile(root.Path("etc/orvainfo.conf"), "userHomeEnable=\"yes\"\ndomain_enabled=\"yes\"\n");
  InsertUserRow("alice", UserManager::kLocalUser, 1, 1026, 0, "/old/path");
  // bob's uid 1027 now belongs to robert in passwd, and his row carries the expired flag.
  InsertUserRow("bob", UserManager::kLocalUser, 2, 1027, UserManager::kAttrExpired);
  // No passwd entry has uid 3000.
  InsertUserRow("gone", UserManager::kLocalUser, 3, 3000);
  InsertUserRow("carol", UserManager::kLdapUser, 4, 5000);
  InsertUserRow("dave", UserManager::kDomainUser, 5, 6000);
  InsertUserRow("@photo", UserManager::kShareUser, 6);
  InsertUserRow("@secret", UserManager::kShareUser, 7, 0, UserManager::kAttrEncryptedShare);
  InsertUserRow("@snap", UserManager::kShareUser, 8);
  // The stored watch path differs from the path that shares.conf gives this share.
  InsertUserRow("@moved", UserManager::kShareUser, 9, 0, 0, "/somewhere/else");
  InsertUserRow("@vanished", UserManager::kShareUser, 10);
  // A rotate setting for view 10, the @vanished share, so the test can see it leave along with the
  // share.
  ASSERT_EQ(0, UserManager::InsertRotateSettingTable(10, 3, "fifo"));
  ustring session;
  ASSERT_EQ(0, UserManager::CreateSession("bob", "pc", "10.0.0.2", 1, "Linux", &session));

  std::vector<ustring> removed;
  ASSERT_EQ(0, UserManager::SelfCheck(&removed));
  // Sorted so the test does not depend on the order of SelfCheck's report; share names come back
  // without their @.
  std::sort(removed.begin(), removed.end());
  // Directory accounts of a service that is off go by type, unlisted. The
  // share on the read-only (snapshot) mount goes; the one on a read-write
  // volume stays.
  EXPECT_EQ((std::vector<ustring>{"gone", "snap", "vanished"}), removed);

  // The expected watch path for alice starts with the resolved home, so realpath is needed for
  // root.Path to match it.
  char home[PATH_MAX];
  ASSERT_NE(nullptr, realpath(root.Path("homes/alice").c_str(), home));
  // Row 2 now carries robert's name and his passwd gid. alice's and robert's attributes follow
  // their shadow expiry fields rather than the inserted values. @moved takes its path from
  // shares.conf, and carol's row is absent.
  EXPECT_EQ("1|alice|2|200|" + std::string(home) + "/Tessarine\n2|robert|0|100|\n5|dave|0|100|\n6|@photo|0|100|" +
                root.Path("volume1/photo") + "\n7|@secret|8|100|" + root.Path("volume1/secret") + "\n9|@moved|0|100|" +
                root.Path("other/loose") + "\n",
            Query("SELECT view_id, name, attribute, gid, watch_path FROM user_table ORDER BY view_id;"));
  EXPECT_EQ("0\n", Query("SELECT count(*) FROM session_table;"));  // the renamed account's sessions go
  // Only a row with view_id 0 remains; the setting for view 10 left with @vanished.
  EXPECT_EQ("0\n", Query("SELECT view_id FROM rotate_setting_table;"));
}

TEST_F(SelfCheckTest, WatchPathIsEmptyWhileTheUserHomeServiceIsOff) {
  InsertUserRow("alice", UserManager::kLocalUser, 1, 1026, 0, "/old/path");
  InsertUserRow("carol", UserManager::kLdapUser, 2, 5000);
  InsertUserRow("dave", UserManager::kDomainUser, 3, 6000);
  // With no orvainfo.conf, carol and dave leave the table and alice's stored watch path is
  // cleared.
  ASSERT_EQ(0, UserManager::SelfCheck());
  EXPECT_EQ("alice|\n", Query("SELECT name, watch_path FROM user_table;"));
}

// In the stand-in volume list every read-write volume carries the mark
// "can hold a synced share"; a read-only mount carries none.
TEST_F(SelfCheckTest, VolumeTestLooksAtTheVolumeThatHoldsThePath) {
  // Adds a read-only mount nested under /volume1 and a mount point written with the mount table's
  // \040 escape for a space.
  WriteFile(mounts, "/dev/sda1 /volume1 ext4 rw 0 0\n/dev/sda2 /volume1/sub#snapshot btrfs ro 0 0\n"
                    "/dev/sdc1 /volume\\0402 ext4 rw 0 0\n/dev/sdd1 /volume3 btrfs ro,subvol=#snapshot 0 0\n");
  struct Case {
    const char* path;
    int want;
  };
  // /volume10/photo is not held by /volume1 because the character after the prefix is not a slash.
  // /volume1/sub#snapshot/x is held by two mounts, and the longer one decides.
  const Case cases[] = {
      {"/volume1/photo", 0},      {"/volume1", 0},           {"/volume1/sub#snapshot/x", 1},
      {"/volume10/photo", 0},     {"/volume 2/music", 0},    {"/volume3/snap", 1},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.want, IsOnVolumeWithoutMarkers(c.path, {"#snapshot"}, mounts));
  }
  // A mount table that cannot be read gives 0.
  EXPECT_EQ(0, IsOnVolumeWithoutMarkers("/volume1/photo", {"#snapshot"}, root.Path("missing")));
}

TEST_F(SelfCheckTest, ShareOnAPlainVolumeStaysAndOneOnASnapshotMountGoes) {
  InsertUserRow("@photo", UserManager::kShareUser, 1, 0, 0, root.Path("volume1/photo"));
  InsertUserRow("@snap", UserManager::kShareUser, 2, 0, 0, root.Path("volume2/snap"));
  // Both shares get a setting, so the test can check that only the removed share's setting goes.
  ASSERT_EQ(0, UserManager::InsertRotateSettingTable(1, 5, "fifo"));
  ASSERT_EQ(0, UserManager::InsertRotateSettingTable(2, 5, "fifo"));
  std::vector<ustring> removed;
  ASSERT_EQ(0, UserManager::SelfCheck(&removed));
  EXPECT_EQ(std::vector<ustring>{"snap"}, removed);
  EXPECT_EQ("@photo\n", Query("SELECT name FROM user_table;"));
  // view_id > 0 leaves out the row with view_id 0, which the table keeps in any case.
  EXPECT_EQ("1|5\n", Query("SELECT view_id, rotate_cnt FROM rotate_setting_table WHERE view_id > 0;"));
}

// Only "no such account" or "no such share" removes a row. A platform that
// cannot answer (a passwd file that cannot be read, a shares.conf that does
// not parse) fails the check and leaves every row, session and setting. The
// check runs as an ordinary user, whom a mode of 0600 keeps out of passwd.
TEST_F(SelfCheckTest, APlatformThatCannotAnswerRemovesNoRow) {
  InsertUserRow("alice", UserManager::kLocalUser, 1, 1026);
  InsertUserRow("@photo", UserManager::kShareUser, 2, 0, 0, root.Path("volume1/photo"));
  ASSERT_EQ(0, UserManager::InsertRotateSettingTable(2, 5, "fifo"));
  ustring session;
  ASSERT_EQ(0, UserManager::CreateSession("alice", "pc", "10.0.0.2", 1, "Linux", &session));
  // The good shares.conf and the table contents are saved so that each case can be compared with
  // them and the file put back afterwards.
  const std::string shares = testing_util::ReadFile(root.Path("etc/orva/shares.conf"));
  const std::string before = Query("SELECT name, view_id, attribute, watch_path FROM user_table ORDER BY id;");
  // Closes this process's connection before the child opens the same database; it is reopened at
  // the end.
  UserManager::Finalize();
  // The lock file is still present after Finalize, and it is deleted here before the run as
  // kNobody.
  ASSERT_EQ(0, unlink(root.Path("tmp/user-mgr-lock-file").c_str()));
  testing_util::OpenToEveryone(root);
  ASSERT_EQ(0, chmod(root.root().c_str(), 0777));  // the database's journal goes beside it
  // kNobody owns the database file and may write beside it, so rows that stay unchanged come from
  // the failed platform read and not from a lack of write access.
  ASSERT_EQ(0, chown(db_path.c_str(), testing_util::kNobody, testing_util::kNobody));

  struct Case {
    const char* name;
    mode_t passwd_mode;
    std::string shares_conf;
  };
  const Case cases[] = {
      {"passwd unreadable", 0600, shares},
      {"shares.conf does not parse", 0644, "path=/nowhere\n[unclosed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets both files, so the second case also undoes the first case's passwd mode.
    ASSERT_EQ(0, chmod(root.Path("etc/passwd").c_str(), c.passwd_mode));
    WriteFile(root.Path("etc/orva/shares.conf"), c.shares_conf);
    // 0: the check failed and reported no removal.
    EXPECT_EQ(0, testing_util::RunAs(testing_util::kNobody, [&] {
      // Return 2 separates a failed Initialize from 1, which means a check that did not fail or
      // that reported removals.
      if (UserManager::Initialize(db_path) != 0) return 2;
      std::vector<ustring> removed;
      const int rc = UserManager::SelfCheck(&removed);
      UserManager::Finalize();
      return rc == -1 && removed.empty() ? 0 : 1;
    }));
    EXPECT_EQ(before, Query("SELECT name, view_id, attribute, watch_path FROM user_table ORDER BY id;"));
    EXPECT_EQ("1\n", Query("SELECT count(*) FROM session_table;"));
    EXPECT_EQ("1\n", Query("SELECT count(*) FROM rotate_setting_table WHERE view_id = 2;"));
  }
  // With both files restored, a check as the current user succeeds and removes nothing, so the
  // rows kept above are ones the platform really lists.
  ASSERT_EQ(0, chmod(root.Path("etc/passwd").c_str(), 0644));
  WriteFile(root.Path("etc/orva/shares.conf"), shares);
  ASSERT_EQ(0, UserManager::Initialize(db_path));
  std::vector<ustring> removed;
  EXPECT_EQ(0, UserManager::SelfCheck(&removed));
  EXPECT_TRUE(removed.empty());
}

}  // namespace
