// vesk-restore against what a repository and a sync folder may hold without
// anyone racing it: sibling names that collide after numbering, folders that
// were deleted with their children, destinations below folders that do not
// exist yet, side files of a replaced item, versions without a digest, sync
// folders reached through links, and what a restored item carries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "sdk/acl_info.h"
#include "tools/testing/restore_fault_fixture.h"

namespace restore_test {
namespace {

using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::WriteFile;

class RestorePlainFaultsTest : public RestoreFaultFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, chown(env.home().c_str(), 1001, 1001));
    ASSERT_EQ(0, chmod(env.home().c_str(), 0750));
  }
  uint64_t View() const { return env.view_id(); }
  std::string Home(const std::string& relative) const { return env.home() + relative; }
  static struct stat Stat(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st;
  }
  uint64_t TaskTotal() const { return env.Task()["data"]["total"].asUInt64(); }
  uint64_t TaskCurrent() const { return env.Task()["data"]["current"].asUInt64(); }
  // The ACL of `path` in its text form.
  static std::string AclOf(const std::string& path) {
    SDK::AclInfo acl;
    EXPECT_EQ(0, SDK::GetAcl(&acl, path));
    return SDK::FormatAclText(acl);
  }
};

// Children whose numbered names meet a sibling's own name: nothing is
// replaced, and each keeps its content.
TEST_F(RestorePlainFaultsTest, NumberedNamesNeverReplaceASibling) {
  MakeFile("n/A (1).txt", "first", 1600000001);
  MakeFile("n/a.txt", "second", 1600000002);
  MakeFile("n/b.txt", "third", 1600000003);
  const auto lines = env.Commit(env.root().Path("src/n"), "/n");
  ASSERT_EQ(4u, lines.size());
  ASSERT_EQ(0, Sql(ViewDb(View()), "UPDATE node SET name = 'A.txt' WHERE path = '/n/b.txt'"));
  ResetTask();
  ASSERT_EQ(0, env.Restore(Request(View(), lines[0]["node_id"].asUInt64(), 0)));
  EXPECT_EQ("first", ReadFile(Home("/n/A (1).txt")));
  EXPECT_EQ("second", ReadFile(Home("/n/a.txt")));
  EXPECT_EQ("third", ReadFile(Home("/n/A (2).txt")));
  EXPECT_EQ(4u, TaskTotal());
  EXPECT_EQ(4u, TaskCurrent());
}

// A folder deleted with its children comes back with them as they were just
// before the deletion; a child deleted earlier stays deleted, at every level.
TEST_F(RestorePlainFaultsTest, DeletedFolderComesBackWithItsChildren) {
  MakeFile("d/keep.txt", "keep v1", 1600000001);
  MakeFile("d/early.txt", "deleted before the folder", 1600000002);
  MakeFile("d/sub/deep.txt", "deep", 1600000003);
  MakeFile("d/sub/early2.txt", "also deleted before", 1600000004);
  ASSERT_EQ(0, chmod(env.root().Path("src/d").c_str(), 0751));
  const auto first = env.Commit(env.root().Path("src/d"), "/d");
  ASSERT_EQ(6u, first.size());
  const uint64_t folder = first[0]["node_id"].asUInt64();
  MakeFile("d/keep.txt", "keep v2", 1600000010);
  env.Commit(env.root().Path("src/d/keep.txt"), "/d/keep.txt");
  ASSERT_EQ(0, env.Vesk("repo delete alice /d/early.txt >/dev/null"));
  ASSERT_EQ(0, env.Vesk("repo delete alice /d/sub/early2.txt >/dev/null"));
  ASSERT_EQ(0, env.Vesk("repo delete alice /d >/dev/null"));

  struct Case { const char* name; uint64_t sync_id; mode_t mode; };
  const Case cases[] = {
      {"newest before the deletion", 0, 0751},
      {"the folder at its first sync id", first[0]["sync_id"].asUInt64(), 0751},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Home("/d"));
    ResetTask();
    ASSERT_EQ(0, env.Restore(Request(View(), folder, c.sync_id)));
    EXPECT_EQ("keep v2", ReadFile(Home("/d/keep.txt")));
    EXPECT_EQ("deep", ReadFile(Home("/d/sub/deep.txt")));
    EXPECT_FALSE(Exists(Home("/d/early.txt")));
    EXPECT_FALSE(Exists(Home("/d/sub/early2.txt")));
    EXPECT_EQ(c.mode, Stat(Home("/d")).st_mode & 07777);
    EXPECT_EQ(4u, TaskTotal()) << "the folder, keep.txt, sub and deep.txt";
    EXPECT_EQ(4u, TaskCurrent());
  }
}

// A live folder asked for at an older sync id takes that version's owner,
// mode, ACL and time, and its children their newest versions.
TEST_F(RestorePlainFaultsTest, FolderAtAnOlderSyncIdWithChildrenAtNewest) {
  const std::string dir = env.root().Path("src/o");
  MakeFile("o/c.txt", "child v1", 1600000001);
  ASSERT_EQ(0, chmod(dir.c_str(), 0750));
  ASSERT_EQ(0, chown(dir.c_str(), 1001, 1002));
  const std::string acl = "1 0 1 1 1001 8191 6 1 0";
  const auto first = env.Commit(dir, "/o", "--acl " + Quote(acl));
  ASSERT_EQ(2u, first.size());
  MakeFile("o/c.txt", "child v2", 1600000005);
  ASSERT_EQ(0, chmod(dir.c_str(), 0700));
  ASSERT_EQ(0, chown(dir.c_str(), 1002, 1001));
  env.Commit(dir, "/o");
  ResetTask();
  ASSERT_EQ(0, env.Restore(Request(View(), first[0]["node_id"].asUInt64(), first[0]["sync_id"].asUInt64())));
  const struct stat st = Stat(Home("/o"));
  EXPECT_EQ(0750u, st.st_mode & 07777);
  EXPECT_EQ(1001u, st.st_uid);
  EXPECT_EQ(1002u, st.st_gid);
  SDK::AclInfo stored;
  ASSERT_EQ(0, SDK::ParseAclText(&stored, acl));
  EXPECT_EQ(SDK::FormatAclText(stored), AclOf(Home("/o")));
  EXPECT_FALSE(AclOf(Home("/o")).empty());
  EXPECT_EQ("child v2", ReadFile(Home("/o/c.txt")));
}

// Folders on the way to the destination that do not exist yet take the
// owner, group and mode of their nearest existing ancestor; the EA folder
// stays root's as before.
TEST_F(RestorePlainFaultsTest, MissingAncestorsTakeTheirAncestorsOwnerAndMode) {
  MakeFile("x/y/z/f.txt", "deep file");
  const auto lines = env.Commit(env.root().Path("src/x"), "/x");
  ASSERT_EQ(4u, lines.size());
  const uint64_t file = lines[3]["node_id"].asUInt64();
  ASSERT_EQ("/x/y/z/f.txt", lines[3]["path"].asString());

  struct Case { const char* name; std::function<void()> make; uid_t uid; gid_t gid; mode_t mode; };
  const Case cases[] = {
      {"nothing on the way exists", [] {}, 1001, 1001, 0750},
      {"the first folder exists with its own owner",
       [&] {
         std::filesystem::create_directories(Home("/x"));
         ASSERT_EQ(0, chown(Home("/x").c_str(), 1002, 1003));
         ASSERT_EQ(0, chmod(Home("/x").c_str(), 02770));
       },
       1002, 1003, 02770},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Home("/x"));
    c.make();
    ResetTask();
    ASSERT_EQ(0, env.Restore(Request(View(), file, 0)));
    EXPECT_EQ("deep file", ReadFile(Home("/x/y/z/f.txt")));
    for (const char* folder : {"/x/y", "/x/y/z"}) {
      const struct stat st = Stat(Home(folder));
      EXPECT_EQ(c.uid, st.st_uid) << folder;
      EXPECT_EQ(c.gid, st.st_gid) << folder;
      EXPECT_EQ(c.mode, st.st_mode & 07777) << folder;
    }
    EXPECT_EQ(0u, Stat(Home("/x/y/z/@eaDir")).st_uid);
  }
}

// A restored item brings its own side files, and a replaced item's side
// files go with it when the new one has none of that kind.
TEST_F(RestorePlainFaultsTest, SideFilesFollowTheItemTheyDescribe) {
  const std::string local = MakeFile("m.txt", "with metadata", 1600000001);
  const std::string mac = MacFixture("samba_osx_adouble_non_empty_rfork_w_xattr.bin");
  const auto with = env.Commit(local, "/m.txt", "--mac-attr " + Quote(mac));
  MakeFile("m.txt", "without metadata", 1600000002);
  const auto without = env.Commit(local, "/m.txt");
  ASSERT_EQ(1u, with.size());
  ASSERT_EQ(1u, without.size());
  const std::string ea = Home("/@eaDir/m.txt@OrvaEAStream");
  const std::string rsrc = Home("/@eaDir/m.txt@OrvaResource");

  // What the restore writes equals what the converter makes of the stored
  // AppleDouble file.
  const std::string expected = env.root().Path("expected/m.txt");
  std::filesystem::create_directories(env.root().Path("expected"));
  WriteFile(expected, "x");
  ASSERT_EQ(0, env.Vesk("macattr to-side " + Quote(mac) + " " + Quote(expected) + " >/dev/null"));
  ResetTask();
  ASSERT_EQ(0, env.Restore(Request(with[0])));
  EXPECT_EQ("with metadata", ReadFile(Home("/m.txt")));
  EXPECT_EQ(ReadFile(env.root().Path("expected/@eaDir/m.txt@OrvaEAStream")), ReadFile(ea));
  EXPECT_EQ(ReadFile(env.root().Path("expected/@eaDir/m.txt@OrvaResource")), ReadFile(rsrc));

  ResetTask();
  ASSERT_EQ(0, env.Restore(Request(without[0])));
  EXPECT_EQ("without metadata", ReadFile(Home("/m.txt")));
  EXPECT_FALSE(Exists(ea)) << "the replaced file's side files do not describe the new one";
  EXPECT_FALSE(Exists(rsrc));
}

// A version without a recorded digest cannot be checked, so it is not
// restored: it fails as a damaged one does.
TEST_F(RestorePlainFaultsTest, VersionWithoutDigestFails) {
  const auto v = env.Commit(MakeFile("nd.txt", "no digest"), "/nd.txt");
  ASSERT_EQ(0, Sql(ViewDb(View()), "UPDATE version SET md4 = '' WHERE node_id = " + v[0]["node_id"].asString()));
  ResetTask();
  const std::string before = env.Snapshot(env.home());
  EXPECT_EQ(255, env.Restore(Request(v[0])));
  EXPECT_EQ("err_sys", ErrorKey());
  EXPECT_EQ(before, env.Snapshot(env.home()));
}

// The sync folder is reached through links only where nobody but root can
// have put them; otherwise, and when it is no folder, nothing is touched.
TEST_F(RestorePlainFaultsTest, SyncFolderReachedThroughLinks) {
  const auto v = env.Commit(MakeFile("s.txt", "restored"), "/s.txt");
  const std::string other = env.root().Path("home/bob/Tessarine");
  MakeSyncFolder(other);
  WriteFile(other + "/s.txt", "bob's file");
  ASSERT_EQ(0, chown(other.c_str(), 1002, 1002));
  const std::string other_before = env.Snapshot(other);
  const std::string user_dir = env.root().Path("home/alice");
  ASSERT_EQ(0, chown(user_dir.c_str(), 1001, 1001));
  const std::string root_dir = env.root().Path("rootonly");
  std::filesystem::create_directories(root_dir);
  ASSERT_EQ(0, chmod(root_dir.c_str(), 0755));

  struct Case { const char* name; std::string sync_folder; std::function<void()> make; int status; };
  const Case cases[] = {
      {"the sync folder is a link to another user's", user_dir + "/linked",
       [&] { ASSERT_EQ(0, symlink(other.c_str(), (user_dir + "/linked").c_str())); }, 253},
      {"a folder on the way is a link in the user's folder", user_dir + "/via/Tessarine",
       [&] { ASSERT_EQ(0, symlink(env.root().Path("home/bob").c_str(), (user_dir + "/via").c_str())); }, 253},
      {"the sync folder is a file", user_dir + "/plain",
       [&] { WriteFile(user_dir + "/plain", "x"); }, 253},
      {"a link in a folder only root can write", root_dir + "/alice/Tessarine",
       [&] { ASSERT_EQ(0, symlink(user_dir.c_str(), (root_dir + "/alice").c_str())); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    SetSyncFolder(View(), c.sync_folder);
    ResetTask();
    std::filesystem::remove(env.home() + "/s.txt");
    EXPECT_EQ(c.status, env.Restore(Request(v[0])));
    EXPECT_EQ(other_before, env.Snapshot(other));
    if (c.status == 0) {
      EXPECT_EQ("restored", ReadFile(env.home() + "/s.txt"));
    } else {
      EXPECT_EQ("restore_conflict", ErrorKey());
    }
  }
}

// A staging root that the owner made is taken over in place: root's alone,
// with nothing in it removed that the restore did not make.
TEST_F(RestorePlainFaultsTest, StagingRootIsTakenOverInPlace) {
  const auto v = env.Commit(MakeFile("t.txt", "t"), "/t.txt");
  const std::string staging = Home("/@eaDir/@tmp");
  ASSERT_EQ(0, chown(staging.c_str(), 1001, 1001));
  ASSERT_EQ(0, chmod(staging.c_str(), 0777));
  WriteFile(staging + "/users-file", "mine");
  std::filesystem::create_directories(staging + "/Tessarine.mine");
  ResetTask();
  ASSERT_EQ(0, env.Restore(Request(v[0])));
  const struct stat st = Stat(staging);
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ("mine", ReadFile(staging + "/users-file"));
  EXPECT_TRUE(Exists(staging + "/Tessarine.mine"));
  const struct stat lock = Stat(staging + "/restore.lock");
  EXPECT_EQ(0u, lock.st_uid);
  EXPECT_EQ(0600u, lock.st_mode & 07777) << "only root can open the staging lock";

  // Missing, it is made root's with mode 0700.
  std::filesystem::remove_all(staging);
  ResetTask();
  ASSERT_EQ(0, env.Restore(Request(v[0])));
  EXPECT_EQ(0700u, Stat(staging).st_mode & 07777);
  EXPECT_EQ(0u, Stat(staging).st_uid);
}

}  // namespace
}  // namespace restore_test
