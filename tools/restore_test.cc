// End-to-end tests of vesk-restore against repositories built with
// `vesk repo` in a sandbox root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "platform/index_journal.h"
#include "sdk/acl_info.h"
#include "tools/testing/restore_test_env.h"

namespace restore_test {
namespace {

using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::WriteFile;

// Each test gets its own RestoreEnv; the helpers build source files under the sandbox's src
// folder, form the request triple and read the task record's error key.
class RestoreTest : public ::testing::Test {
 protected:
  // A local file with the given bytes, owner, mode and time.
  std::string MakeFile(const std::string& name, const std::string& bytes, mode_t mode = 0644, time_t mtime = 1600000000,
                       uid_t uid = 1001, gid_t gid = 1001) {
    const std::string path = env.root().Path("src/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, bytes);
    // Giving a file to another user normally needs root; a failure is only recorded, so the test
    // goes on and later ownership checks report it.
    EXPECT_EQ(0, chown(path.c_str(), uid, gid));
    EXPECT_EQ(0, chmod(path.c_str(), mode));
    // The time is set after writing, since writing the bytes would move the modification time
    // again.
    SetTime(path, mtime);
    return path;
  }
  static void SetTime(const std::string& path, time_t mtime) {
    // utime sets both access and modification time to mtime.
    struct utimbuf times = {mtime, mtime};
    ASSERT_EQ(0, utime(path.c_str(), &times));
  }
  std::string Request(uint64_t node, uint64_t sync) const {
    // For example view 3, node 7 and sync 0 give the text "(3, 7, 0)", passed through Quote as one
    // argument.
    return Quote("(" + std::to_string(env.view_id()) + ", " + std::to_string(node) + ", " + std::to_string(sync) + ")");
  }
  // A record without an error object gives an empty string here, as jsoncpp's asString does on a
  // null value.
  std::string ErrorKey() const { return env.Task()["error"]["key"].asString(); }
  bool DownloadFoldersLeft() const {
    std::error_code ignored;
    // A missing staging folder counts as empty: the error_code overload ends the iteration instead
    // of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(env.home() + "/@eaDir/@tmp", ignored)) {
      // rfind from position 0 is a prefix test, true only for names starting with "Tessarine.".
      if (entry.path().filename().string().rfind("Tessarine.", 0) == 0) return true;
    }
    return false;
  }

  RestoreEnv env;
};

// One node with two versions: restores the newest, then the older one by its sync id, then the
// newest non-deleted version after a deletion.
TEST_F(RestoreTest, FileAtNewestOlderAndAfterDeletion) {
  const std::string local = MakeFile("a.txt", "version one\n", 04755, 1600000001);
  // The first version is committed with an ACL in text form; restoring that version later must
  // bring the same ACL back.
  const auto v1 = env.Commit(local, "/a.txt", "--acl '1 0 1 1 1001 8191 6 1 0'");
  WriteFile(local, "version two, longer than the first\n");
  SetTime(local, 1600000002);
  const auto v2 = env.Commit(local, "/a.txt");
  // A single file commits as one record; its node_id is used in every request below.
  ASSERT_EQ(1u, v1.size());
  ASSERT_EQ(1u, v2.size());
  const uint64_t node = v1[0]["node_id"].asUInt64();

  // Newest.
  ASSERT_EQ(0, env.Restore(Request(node, 0)));
  const std::string restored = env.home() + "/a.txt";
  EXPECT_EQ("version two, longer than the first\n", ReadFile(restored));
  struct stat st;
  ASSERT_EQ(0, stat(restored.c_str(), &st));
  // Masking with 07777 keeps the permission and special bits and drops the file type bits.
  EXPECT_EQ(04755u, st.st_mode & 07777);
  EXPECT_EQ(1001u, st.st_uid);
  EXPECT_EQ(1001u, st.st_gid);
  EXPECT_EQ(1600000002, st.st_mtime);
  // A successful restore removes its staging folders.
  EXPECT_FALSE(DownloadFoldersLeft());

  // An older sync id, over the regular file now there; it keeps its ACL.
  ASSERT_EQ(0, env.Restore(Request(node, v1[0]["sync_id"].asUInt64())));
  EXPECT_EQ("version one\n", ReadFile(restored));
  ASSERT_EQ(0, stat(restored.c_str(), &st));
  EXPECT_EQ(1600000001, st.st_mtime);
  SDK::AclInfo stored, restored_acl;
  ASSERT_EQ(0, SDK::ParseAclText(&stored, "1 0 1 1 1001 8191 6 1 0"));
  ASSERT_EQ(0, SDK::GetAcl(&restored_acl, restored));
  EXPECT_EQ(SDK::FormatAclText(stored), SDK::FormatAclText(restored_acl)) << "the restored file carries its stored ACL";
  // Guards against both ACL texts being empty, which would let the equality above pass without any
  // ACL.
  EXPECT_FALSE(SDK::FormatAclText(restored_acl).empty());

  // After a deletion, sync id 0 restores the version before it.
  ASSERT_EQ(1u, [&] {
    std::string out;
    EXPECT_EQ(0, env.Vesk("repo delete alice /a.txt", &out));
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }());
  // The file is removed so that the content read afterwards can only come from this restore.
  ASSERT_EQ(0, unlink(restored.c_str()));
  ASSERT_EQ(0, env.Restore(Request(node, 0)));
  EXPECT_EQ("version two, longer than the first\n", ReadFile(restored));
  // A successful run leaves no error object in the task record.
  EXPECT_FALSE(env.Task().isMember("error"));
}

// With the deletion as the only version left, sync id 0 finds nothing to restore: exit 255,
// err_sys and no file created.
TEST_F(RestoreTest, OnlyVersionADeletionFailsWithErrSys) {
  const auto v = env.Commit(MakeFile("gone.txt", "x"), "/gone.txt");
  ASSERT_EQ(0, env.Vesk("repo delete alice /gone.txt"));
  // Rewrite history so the deletion is the only version.
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 " + Quote(env.volume() + "/@tessarine/@sync/views/" +
                                                        std::to_string(env.view_id()) + ".sqlite") +
                                        " 'DELETE FROM version WHERE flags = 0'"));
  // 255 is the general failure status listed in the tool's usage text.
  EXPECT_EQ(255, env.Restore(Request(v[0]["node_id"].asUInt64(), 0)));
  EXPECT_EQ("err_sys", ErrorKey());
  EXPECT_FALSE(Exists(env.home() + "/gone.txt"));
  EXPECT_FALSE(DownloadFoldersLeft());
}

TEST_F(RestoreTest, DamagedStoredPatchFailsAndLeavesTheSyncFolder) {
  const std::string local = MakeFile("d.bin", testing_util::RandomBytes(200000, 1));
  const auto v1 = env.Commit(local, "/d.bin");
  std::string bytes = ReadFile(local);
  // Changing 5000 bytes at offset 1000 gives a second version, so the first one has to be rebuilt
  // from what the store keeps for it.
  bytes.replace(1000, 5000, testing_util::RandomBytes(5000, 2));
  WriteFile(local, bytes);
  SetTime(local, 1600000100);
  env.Commit(local, "/d.bin");
  // A file of the user's own, so the snapshot comparison shows that the failed restore touches
  // nothing in the sync folder.
  WriteFile(env.home() + "/keep.txt", "untouched");
  // Change one byte of the stored reverse patch (a literal byte in its body).
  std::vector<std::string> patches;
  for (const auto& store : std::filesystem::directory_iterator(env.volume() + "/@tessarine/@sync/stores")) {
    for (const auto& patch : std::filesystem::directory_iterator(store.path() / "patch")) patches.push_back(patch.path());
  }
  // Exactly one patch across all stores, so the changed byte is surely in the patch this restore
  // needs.
  ASSERT_EQ(1u, patches.size());
  std::string patch = ReadFile(patches[0]);
  ASSERT_GT(patch.size(), 100u);
  // XOR with a nonzero value always changes the byte.
  patch[patch.size() / 2] ^= 0x5a;
  WriteFile(patches[0], patch);
  const std::string before = env.Snapshot(env.home());
  // A nonzero verify status maps to 0, so the expectation holds only when verify fails.
  EXPECT_EQ(0, env.Vesk("repo verify alice >/dev/null 2>&1") == 0 ? 1 : 0) << "verify notices the damage";
  // Requests the first version, which depends on the damaged patch.
  EXPECT_EQ(255, env.Restore(Request(v1[0]["node_id"].asUInt64(), v1[0]["sync_id"].asUInt64())));
  EXPECT_EQ("err_sys", ErrorKey());
  EXPECT_EQ(before, env.Snapshot(env.home()));
}

// Commits a folder of five nodes, deletes one file, then restores the newest folder and checks the
// count, contents, modes, times and index journal.
TEST_F(RestoreTest, FolderWithChildrenCountsProgressAndKeepsTimes) {
  MakeFile("dir/one.txt", "1", 0600, 1600000010);
  MakeFile("dir/two.txt", "22", 0640, 1600000020);
  std::filesystem::create_directories(env.root().Path("src/dir/empty"));
  MakeFile("dir/gone.txt", "3", 0644, 1600000030);
  const std::string dir = env.root().Path("src/dir");
  SetTime(env.root().Path("src/dir/empty"), 1600000040);
  ASSERT_EQ(0, chmod(dir.c_str(), 0750));
  // The folder's time is set after all its children exist, since adding entries to it would move
  // its time again.
  SetTime(dir, 1600000050);
  const auto lines = env.Commit(dir, "/dir");
  // One output line per node: the folder, three files and the empty subfolder.
  ASSERT_EQ(5u, lines.size());
  ASSERT_EQ(0, env.Vesk("repo delete alice /dir/gone.txt"));

  // lines[0] is used as the folder node itself.
  ASSERT_EQ(0, env.Restore(Request(lines[0]["node_id"].asUInt64(), 0)));
  const Json::Value data = env.Task()["data"];
  // The deleted file is skipped, so total and current are both 4: the folder, two files and the
  // empty subfolder.
  EXPECT_EQ(4u, data["total"].asUInt());
  EXPECT_EQ(4u, data["current"].asUInt());
  EXPECT_FALSE(data["init"].asBool());
  EXPECT_EQ("me", data["keep"].asString());
  EXPECT_TRUE(data.isMember("last_update_time"));
  EXPECT_EQ("1", ReadFile(env.home() + "/dir/one.txt"));
  EXPECT_EQ("22", ReadFile(env.home() + "/dir/two.txt"));
  EXPECT_FALSE(Exists(env.home() + "/dir/gone.txt"));
  struct stat st;
  ASSERT_EQ(0, stat((env.home() + "/dir").c_str(), &st));
  EXPECT_EQ(1600000050, st.st_mtime) << "a restored folder keeps its version's time";
  EXPECT_EQ(0750u, st.st_mode & 07777);
  ASSERT_EQ(0, stat((env.home() + "/dir/empty").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(1600000040, st.st_mtime);

  // The restore writes two entries to the index journal, the first naming the restored folder.
  std::vector<IndexJournalEntry> journal;
  ASSERT_EQ(0, ReadIndexJournal(&journal));
  ASSERT_EQ(2u, journal.size());
  EXPECT_EQ(env.home() + "/dir", journal[0].path);
  EXPECT_EQ(3, journal[0].kind);
  EXPECT_EQ(64, journal[1].flags);
}

// Three siblings whose names match when case is ignored keep distinct names: the first as it is,
// the next with " (1)", then " (2)", each before the extension.
TEST_F(RestoreTest, SiblingNamesDifferingInCaseAreNumbered) {
  MakeFile("s/a.txt", "first", 0644, 1600000001);
  MakeFile("s/A.TXT", "second", 0644, 1600000002);
  MakeFile("s/b.txt", "third", 0644, 1600000003);
  const auto lines = env.Commit(env.root().Path("src/s"), "/s");
  // A third child named a.txt, as a repository may hold.
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 " + Quote(env.volume() + "/@tessarine/@sync/views/" +
                                                        std::to_string(env.view_id()) + ".sqlite") +
                                        " \"UPDATE node SET name = 'a.txt' WHERE path = '/s/b.txt'\""));
  // Restoring the parent /s restores all three children.
  ASSERT_EQ(0, env.Restore(Request(lines[0]["node_id"].asUInt64(), 0)));
  EXPECT_EQ("first", ReadFile(env.home() + "/s/a.txt"));
  // The number goes before the extension, and the extension keeps its case.
  EXPECT_EQ("second", ReadFile(env.home() + "/s/A (1).TXT"));
  EXPECT_EQ("third", ReadFile(env.home() + "/s/a (2).txt"));
}

// Each case puts something at the destination, then restores a file or a folder there; only a file
// over a regular file succeeds, and every other case fails with 253 and leaves the sync folder
// unchanged.
TEST_F(RestoreTest, ConflictsInTheSyncFolder) {
  const auto file = env.Commit(MakeFile("f.txt", "file"), "/f.txt");
  std::filesystem::create_directories(env.root().Path("src/folder"));
  const auto folder = env.Commit(env.root().Path("src/folder"), "/folder");
  const uint64_t file_node = file[0]["node_id"].asUInt64();
  const uint64_t folder_node = folder[0]["node_id"].asUInt64();
  const std::string f = env.home() + "/f.txt";
  const std::string d = env.home() + "/folder";

  // status is the expected exit code: 0 restored, 253 conflict.
  struct Case { const char* name; std::function<void()> make; uint64_t node; int status; };
  const Case cases[] = {
      {"file over folder", [&] { std::filesystem::create_directory(f); }, file_node, 253},
      {"file over link", [&] { ASSERT_EQ(0, symlink("/etc/hostname", f.c_str())); }, file_node, 253},
      {"file over fifo", [&] { ASSERT_EQ(0, mkfifo(f.c_str(), 0644)); }, file_node, 253},
      {"file over file", [&] { WriteFile(f, "old"); }, file_node, 0},
      {"folder over file", [&] { WriteFile(d, "x"); }, folder_node, 253},
      {"folder over folder", [&] { std::filesystem::create_directory(d); }, folder_node, 253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case: an error key must come from this case's run.
    ASSERT_EQ(0, env.Vesk("task create admin vesk_restore_progress --data '{}'"));
    // Both paths are cleared so each case starts with only what its make step creates.
    std::filesystem::remove_all(f);
    std::filesystem::remove_all(d);
    c.make();
    // The snapshot taken before the run shows that a conflict changes nothing in the sync folder.
    const std::string before = env.Snapshot(env.home());
    EXPECT_EQ(c.status, env.Restore(Request(c.node, 0)));
    if (c.status == 253) {
      EXPECT_EQ("restore_conflict", ErrorKey());
      EXPECT_EQ(before, env.Snapshot(env.home()));
    } else {
      EXPECT_EQ("file", ReadFile(f));
      EXPECT_FALSE(env.Task().isMember("error"));
    }
    // Staging folders are gone after a conflict as well as after a success.
    EXPECT_FALSE(DownloadFoldersLeft());
  }
}

// Malformed arguments end with 255 and leave no error in the record, while a missing @eaDir, and
// with it the staging folder, is err_sys with nothing restored.
TEST_F(RestoreTest, BadInputAndMissingStagingFolder) {
  const auto v = env.Commit(MakeFile("x.txt", "x"), "/x.txt");
  const std::string request = Request(v[0]["node_id"].asUInt64(), 0);
  // Wrong input never reaches the databases: a repository that is being
  // upgraded would refuse them, yet the answer is still 255.
  struct Case { std::string args; };
  // No arguments, one argument too many, and a triple without parentheses.
  for (const std::string& args : {std::string(""), request + " bob extra", Quote("7, 42, 5")}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(255, env.Restore(args));
  }
  EXPECT_FALSE(env.Task().isMember("error"));
  // Removing @eaDir also removes the staging folder @tmp under it.
  std::filesystem::remove_all(env.home() + "/@eaDir");
  EXPECT_EQ(255, env.Restore(request));
  EXPECT_EQ("err_sys", ErrorKey());
  EXPECT_FALSE(Exists(env.home() + "/x.txt"));
}

// A record created without --data has no data member, and a successful restore does not add one.
TEST_F(RestoreTest, RecordWithoutDataRestoresWithoutProgress) {
  const auto v = env.Commit(MakeFile("p.txt", "p"), "/p.txt");
  ASSERT_EQ(0, env.Vesk("task create admin vesk_restore_progress"));
  ASSERT_EQ(0, env.Restore(Request(v[0]["node_id"].asUInt64(), 0)));
  EXPECT_EQ("p", ReadFile(env.home() + "/p.txt"));
  EXPECT_FALSE(env.Task().isMember("data"));
}

TEST_F(RestoreTest, ActivityLogFollowsTheRequester) {
  const auto v = env.Commit(MakeFile("l.txt", "l"), "/l.txt");
  const std::string request = Request(v[0]["node_id"].asUInt64(), 0);
  ASSERT_EQ(0, env.Restore(request));
  // Without a requester argument nothing goes to the activity log.
  EXPECT_TRUE(env.LogRows().empty());
  // A requester that owns the node and one that does not each add one row.
  ASSERT_EQ(0, env.Restore(request + " alice"));
  ASSERT_EQ(0, env.Restore(request + " stranger"));
  const auto rows = env.LogRows();
  ASSERT_EQ(2u, rows.size());
  const std::string view = std::to_string(env.view_id());
  const std::string node = v[0]["node_id"].asString();
  // Only the second and third columns differ between the rows: 1001 and alice for the first, 0 and
  // stranger for the second; owner, path, node and sync id 0 are the same.
  EXPECT_EQ("4|1001|alice|" + view + "|alice|0|[\"/l.txt\"]|[\"" + node + "\",\"0\"]", rows[0]);
  EXPECT_EQ("4|0|stranger|" + view + "|alice|0|[\"/l.txt\"]|[\"" + node + "\",\"0\"]", rows[1]);
}

// Links placed in the sync folder never lead the restore outside: a link on the way to the
// destination or at its EA folder is a conflict (253), a link at the staging folder or at @eaDir
// is a failure (255).
TEST_F(RestoreTest, SymbolicLinksInTheSyncFolderStayUnfollowed) {
  const std::string outside = env.root().Path("outside");
  std::filesystem::create_directories(outside);
  WriteFile(outside + "/victim.txt", "outside");
  const std::string outside_before = env.Snapshot(outside);
  MakeFile("sub/in.txt", "in");
  const auto lines = env.Commit(env.root().Path("src/sub"), "/sub");
  // lines[1] is used as the file node below the folder.
  const uint64_t file_node = lines[1]["node_id"].asUInt64();

  // A folder on the way to the destination is a link: a conflict.
  ASSERT_EQ(0, symlink(outside.c_str(), (env.home() + "/sub").c_str()));
  EXPECT_EQ(253, env.Restore(Request(file_node, 0)));
  EXPECT_EQ("restore_conflict", ErrorKey());
  // The snapshot of the link target shows that nothing was written through the link.
  EXPECT_EQ(outside_before, env.Snapshot(outside));
  ASSERT_EQ(0, unlink((env.home() + "/sub").c_str()));

  // The destination's EA folder is a link: a conflict.
  std::filesystem::create_directories(env.home() + "/sub");
  ASSERT_EQ(0, symlink(outside.c_str(), (env.home() + "/sub/@eaDir").c_str()));
  EXPECT_EQ(253, env.Restore(Request(file_node, 0)));
  EXPECT_EQ(outside_before, env.Snapshot(outside));
  std::filesystem::remove_all(env.home() + "/sub");

  // The staging folder is a link: a failure.
  std::filesystem::remove_all(env.home() + "/@eaDir/@tmp");
  ASSERT_EQ(0, symlink(outside.c_str(), (env.home() + "/@eaDir/@tmp").c_str()));
  EXPECT_EQ(255, env.Restore(Request(file_node, 0)));
  EXPECT_EQ("err_sys", ErrorKey());
  EXPECT_EQ(outside_before, env.Snapshot(outside));
  ASSERT_EQ(0, unlink((env.home() + "/@eaDir/@tmp").c_str()));
  std::filesystem::remove_all(env.home() + "/@eaDir");
  // Last, @eaDir itself is a link to the outside folder.
  ASSERT_EQ(0, symlink(outside.c_str(), (env.home() + "/@eaDir").c_str()));
  EXPECT_EQ(255, env.Restore(Request(file_node, 0)));
  EXPECT_EQ(outside_before, env.Snapshot(outside));
}

// Points the sync folder at a 1 MiB tmpfs (1 << 20) and restores a 3 MiB file (3 << 20): exit 254,
// restore_err_no_space, and the small volume unchanged.
TEST_F(RestoreTest, FullVolumeGivesNoSpaceAndLeavesTheSyncFolder) {
  testing_util::ScopedTmpfs tmpfs(1 << 20);
  if (!tmpfs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string local = MakeFile("big.bin", testing_util::RandomBytes(3 << 20, 5));
  const auto v = env.Commit(local, "/big.bin");
  // Move alice's sync folder onto the small volume.
  std::filesystem::create_directories(tmpfs.path() + "/@eaDir/@tmp");
  WriteFile(tmpfs.path() + "/keep.txt", "keep");
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 " + Quote(env.volume() + "/@tessarine/@sync/user-db.sqlite") +
                                        " \"UPDATE user_table SET watch_path = '" + tmpfs.path() + "'\""));
  const std::string before = env.Snapshot(tmpfs.path());
  EXPECT_EQ(254, env.Restore(Request(v[0]["node_id"].asUInt64(), 0)));
  EXPECT_EQ("restore_err_no_space", ErrorKey());
  EXPECT_EQ(before, env.Snapshot(tmpfs.path()));
}

}  // namespace
}  // namespace restore_test

namespace restore_test {
namespace {

// An encrypted share: with the cache daemon running, the first version is restored as plain bytes;
// once it stops, the restore fails with err_sys and leaves the share unchanged.
TEST_F(RestoreTest, EncryptedShareNeedsTheCacheDaemon) {
  env.AddShare("secret", true);
  env.StartCacheDaemon();
  std::string out;
  ASSERT_EQ(0, env.Vesk("repo add-share secret", &out));
  const std::string local = MakeFile("s.bin", testing_util::RandomBytes(300000, 9));
  const auto v1 = env.Commit(local, "/s.bin", "", "@secret");
  std::string bytes = ReadFile(local);
  // Inserting 14 bytes at offset 5000 makes a second version, so the first sync id names an older
  // version.
  bytes.insert(5000, "inserted bytes");
  WriteFile(local, bytes);
  const auto v2 = env.Commit(local, "/s.bin", "", "@secret");
  ASSERT_EQ(1u, v1.size());
  ASSERT_EQ(1u, v2.size());
  const std::string share = env.root().Path("shares/secret");
  // The triple is built from the commit's own view_id rather than by Request, which uses the
  // fixture's view.
  const std::string request = Quote("(" + v1[0]["view_id"].asString() + ", " + v1[0]["node_id"].asString() + ", " +
                                    v1[0]["sync_id"].asString() + ")");
  // Stored files are containers, not the plain bytes.
  EXPECT_EQ(0, env.Vesk("repo verify @secret >/dev/null"));

  ASSERT_EQ(0, env.Restore(request));
  // RandomBytes with the same arguments regenerates the first version's bytes.
  EXPECT_EQ(testing_util::RandomBytes(300000, 9), ReadFile(share + "/s.bin"));
  ASSERT_EQ(0, unlink((share + "/s.bin").c_str()));

  env.StopCacheDaemon();
  const std::string before = env.Snapshot(share);
  EXPECT_EQ(255, env.Restore(request));
  EXPECT_EQ("err_sys", ErrorKey());
  EXPECT_EQ(before, env.Snapshot(share));
}

}  // namespace
}  // namespace restore_test
