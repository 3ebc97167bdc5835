/*
 * Runs UserManager's rotation and profile operations against the database of the UserDbTest
 * fixture and checks the results through the API and through the fixture's raw Query and Exec. The
 * expectations rely on a fresh database that holds a rotation row for view 0 (32, "fifo") and one
 * profile with id 1. Each test starts from that state.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "userdb/testing/user_db_fixture.h"
#include "userdb/user_manager.h"

namespace {

using ProfileTest = userdb_testing::UserDbTest;

// An id of -1 asks CommitProfiles to insert a new profile; any other id replaces the row with that
// id.
ProfileInfo Profile(int64_t id, const char* name, const char* context, std::vector<uint64_t> uids) {
  ProfileInfo profile;
  profile.id = id;
  profile.name = name;
  profile.context = context;
  profile.user_ids = std::move(uids);
  return profile;
}

TEST_F(ProfileTest, RotationSettings) {
  int count = 0;
  ustring policy;
  EXPECT_EQ(1, UserManager::QueryRotateSettingTable(0, &count, &policy));
  EXPECT_EQ(32, count);
  EXPECT_EQ("fifo", policy);
  // Preset to 7 so the next check can show that a miss leaves the outputs untouched.
  count = 7;
  EXPECT_EQ(0, UserManager::QueryRotateSettingTable(5, &count, &policy));
  EXPECT_EQ(7, count);

  ASSERT_EQ(0, UserManager::InsertRotateSettingTable(5, 10, "fifo"));
  ASSERT_EQ(0, UserManager::InsertRotateSettingTable(5, 20, "smart"));
  EXPECT_EQ(1, UserManager::QueryRotateSettingTable(5, &count, &policy));
  EXPECT_EQ(20, count);
  EXPECT_EQ("smart", policy);
  // Two rows, for view 0 and view 5: the second insert for view 5 replaced the first instead of
  // adding a row.
  EXPECT_EQ("2\n", Query("SELECT count(*) FROM rotate_setting_table;"));
}

TEST_F(ProfileTest, RotationPolicyIsStoredAsItselfWhateverItHolds) {
  // Policies with quotes and statement fragments. Each must come back verbatim, while the view 0
  // row, the config value and the row count stay unchanged.
  const std::vector<std::string> policies = {
      "o'clock",
      "fifo'); DELETE FROM rotate_setting_table; --",
      "x', 1); UPDATE config_table SET value = '99' WHERE key = 'view_id'; --",
  };
  for (const std::string& text : policies) {
    SCOPED_TRACE(text);
    ASSERT_EQ(0, UserManager::InsertRotateSettingTable(3, 4, text));
    int count = 0;
    ustring policy;
    ASSERT_EQ(1, UserManager::QueryRotateSettingTable(3, &count, &policy));
    EXPECT_EQ(text, policy);
    EXPECT_EQ(1, UserManager::QueryRotateSettingTable(0, &count, &policy));
    EXPECT_EQ("fifo", policy);
  }
  EXPECT_EQ("1\n", Query("SELECT value FROM config_table WHERE key = 'view_id';"));
  // Three inserts for view 3 still leave a single row beside the one for view 0.
  EXPECT_EQ("2\n", Query("SELECT count(*) FROM rotate_setting_table;"));
}

TEST_F(ProfileTest, CommitStoresNewProfilesWithTheirAccounts) {
  // The two new profiles take ids 2 and 3 after the seeded profile 1, so they sit at positions 1
  // and 2 of the list. The apostrophe in the name is stored as written.
  ASSERT_EQ(0, UserManager::CommitProfiles({Profile(-1, "office", "{\"a\":1}", {1026, 1027}),
                                            Profile(-1, "it's mine", "{}", {1026})},
                                           {}));
  std::vector<ProfileInfo> profiles;
  ASSERT_EQ(0, UserManager::ListProfiles(&profiles));
  ASSERT_EQ(3u, profiles.size());
  EXPECT_EQ("office", profiles[1].name);
  EXPECT_EQ("{\"a\":1}", profiles[1].context);
  EXPECT_EQ("it's mine", profiles[2].name);

  std::map<uint64_t, std::vector<int64_t>> assignments;
  ASSERT_EQ(0, UserManager::ListProfileAssignments(&assignments));
  // Account 1026 lists its profiles in the order their links were inserted.
  EXPECT_EQ((std::vector<int64_t>{profiles[1].id, profiles[2].id}), assignments[1026]);
  EXPECT_EQ((std::vector<int64_t>{profiles[1].id}), assignments[1027]);
}

TEST_F(ProfileTest, CommittingAnExistingProfileReplacesItsAccountsAndResetsItsAttribute) {
  ASSERT_EQ(0, UserManager::CommitProfiles({Profile(-1, "office", "{}", {1026, 1027})}, {}));
  // The attribute is set outside the API, so the next commit can show it being reset.
  Exec("UPDATE profile_table SET attribute = 4 WHERE name = 'office';");
  // Profile 2 is replaced: a new name and context, attribute back to 0, and links {1026, 1027}
  // replaced by {1030}.
  ASSERT_EQ(0, UserManager::CommitProfiles({Profile(2, "office 2", "{\"b\":2}", {1030})}, {}));
  EXPECT_EQ("2|office 2|{\"b\":2}|0\n", Query("SELECT id, name, context, attribute FROM profile_table WHERE id = 2;"));
  EXPECT_EQ("2|1030\n", Query("SELECT profile_id, user_id FROM profile_apply_table;"));

  // Removing id 2 also deletes its account links, which leaves only the seeded profile 1.
  ASSERT_EQ(0, UserManager::CommitProfiles({}, {2}));
  EXPECT_EQ("1\n", Query("SELECT id FROM profile_table;"));
  EXPECT_EQ("", Query("SELECT * FROM profile_apply_table;"));
}

TEST_F(ProfileTest, CommitWhoseSecondProfileFailsStoresNothing) {
  ASSERT_EQ(0, UserManager::CommitProfiles({Profile(-1, "keep", "{}", {1026})}, {}));
  const std::string before = Query("SELECT * FROM profile_table ORDER BY id;") +
                             Query("SELECT * FROM profile_apply_table ORDER BY 1, 2;");
  // The trigger aborts only the insert of "bad". "first" and its link are inserted before it, and
  // the removal of id 2 never runs.
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON profile_table WHEN NEW.name = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(-1, UserManager::CommitProfiles({Profile(-1, "first", "{}", {1027}), Profile(-1, "bad", "{}", {1028})},
                                            {2}));
  // The rollback restores both tables to the snapshot taken before the failing commit.
  EXPECT_EQ(before, Query("SELECT * FROM profile_table ORDER BY id;") +
                        Query("SELECT * FROM profile_apply_table ORDER BY 1, 2;"));
  EXPECT_NE(std::string::npos, Log().find("UserManager::CommitProfiles ModifyProfile fails.")) << Log();

  // The connection is usable afterwards: no transaction was left open.
  EXPECT_EQ(0, UserManager::CommitProfiles({Profile(-1, "after", "{}", {})}, {}));
}

TEST_F(ProfileTest, ProfilesAppliedToViewsAndAccounts) {
  InsertUserRow("alice", UserManager::kLocalUser, 1, 1026);
  InsertUserRow("@photo", UserManager::kShareUser, 2);
  ASSERT_EQ(0, UserManager::CommitProfiles({Profile(-1, "office", "{}", {1026})}, {}));

  // Mask 2 matches the seeded profile 1 but not "office", whose attribute is 0, so only profile 1
  // is linked to view 2.
  ASSERT_EQ(0, UserManager::ApplyProfilesToView(2, 2));
  ASSERT_EQ(0, UserManager::ApplyProfilesToView(2, 2));  // applying again adds nothing
  EXPECT_EQ("1|2\n", Query("SELECT profile_id, view_id FROM profile_apply_view_table;"));

  std::map<int64_t, std::vector<UserInfo>> views;
  ASSERT_EQ(0, UserManager::ListViewsByProfile(&views));
  ASSERT_EQ(1u, views[1].size());
  // The share user comes back under its bare share name, without the "@".
  EXPECT_EQ("photo", views[1][0].name);

  std::map<int64_t, std::vector<UserInfo>> users;
  ASSERT_EQ(0, UserManager::ListUsersByProfile(&users));
  // Account uid 1026 (alice) is linked to profile 2 ("office"), the profile given its uid in the
  // commit above.
  ASSERT_EQ(1u, users[2].size());
  EXPECT_EQ("alice", users[2][0].name);

  ASSERT_EQ(0, UserManager::RemoveViewProfiles(2));
  EXPECT_EQ("", Query("SELECT * FROM profile_apply_view_table;"));
}

}  // namespace
