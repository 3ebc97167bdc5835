// vesk-restore over a repository whose records or stored files were damaged
// or planted: it fails with its status (or skips Mac metadata it cannot
// use) and writes nothing outside its download folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tools/testing/restore_fault_fixture.h"

namespace restore_test {
namespace {

using testing_util::Exists;
using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::WriteFile;

// The two versions of h/f.txt: large enough that the patch between them
// copies from the basis.
std::string FirstOfF() { return RandomBytes(20000, 61); }
// Replaces 500 bytes at offset 8000 with a 29-byte text, so the second version is 20000 - 500 + 29
// = 19529 bytes. It is rebuilt from FirstOfF on each call, and the content checks in RunCases
// compare against these calls.
std::string SecondOfF() { return FirstOfF().replace(8000, 500, "changed in the second version"); }

// A repository with the folder /h: h/f.txt in two versions with Mac
// metadata, and h/g.txt; beside the sync folder lies another folder of the
// user that no restore may touch.
struct HostileBench : RestoreBench {
  // The default owner "alice" syncs into env.home(). Any other owner is taken as "@" plus a share
  // name: "@secret" adds and registers the share "secret". The repository is then committed under
  // that owner.
  explicit HostileBench(const std::string& owner = "alice") {
    if (owner != "alice") {
      env.AddShare(owner.substr(1), true);
      env.StartCacheDaemon();
      // Returns before any commit, leaving ready false, which RunCases asserts on.
      if (env.Vesk("repo add-share " + owner.substr(1) + " >/dev/null 2>&1") != 0) return;  // not ready
    }
    const std::string f = MakeFile("h/f.txt", FirstOfF(), 1600000001);
    MakeFile("h/g.txt", "g\n", 1600000002);
    // Attaches the Mac fixture's side files to the first version of f.txt, so the first commit
    // stores Mac metadata with it.
    EXPECT_EQ(0, env.Vesk("macattr to-side " + Quote(MacFixture("samba_osx_adouble_non_empty_rfork_w_xattr.bin")) +
                          " " + Quote(f) + " >/dev/null"));
    // The first commit of the whole folder yields three lines: /h, /h/f.txt and /h/g.txt.
    const auto tree = env.Commit(env.root().Path("src/h"), "/h", "", owner);
    MakeFile("h/f.txt", SecondOfF(), 1600000003);
    // Only f.txt is committed again. The `file` line kept below is the older version, so restoring
    // it needs both the basis and the patch.
    const auto again = env.Commit(f, "/h/f.txt", "", owner);
    EXPECT_EQ(3u, tree.size());
    EXPECT_EQ(1u, again.size());
    // Keeps the first commit's lines for /h and /h/f.txt. If either is missing, it stays a null
    // Json value.
    for (const Json::Value& line : tree) {
      if (line["path"].asString() == "/h") folder = line;
      if (line["path"].asString() == "/h/f.txt") file = line;
    }
    view_id = folder["view_id"].asUInt64();
    // Alice's sync folder is her home. A share's sync folder is shares/<name> under the test root.
    sync_folder = owner == "alice" ? env.home() : env.root().Path("shares/" + owner.substr(1));
    std::filesystem::create_directories(sync_folder + "/@eaDir/@tmp");
    // The sibling sits beside the sync folder. The planted "../../sibling" names and paths below
    // aim at its f.txt and h/f.txt.
    sibling = std::filesystem::path(sync_folder).parent_path().string() + "/sibling";
    std::filesystem::create_directories(sibling + "/h");
    WriteFile(sibling + "/f.txt", "the user's own file");
    WriteFile(sibling + "/h/f.txt", "the user's own file");
    ready = true;
  }

  // Runs SQL on the view's database and returns its status; the damage lambdas assert it is 0.
  int View(const std::string& statement) const { return Sql(ViewDb(view_id), statement); }
  // Restores the older version of f.txt, which needs its basis and its patch.
  std::string FileRequest() const { return Request(file); }
  // Sync id 0 restores the folder's newest state, so RunCases expects the second version of f.txt
  // there.
  std::string FolderRequest() const { return Request(view_id, folder["node_id"].asUInt64(), 0); }

  Json::Value folder, file;
  uint64_t view_id = 0;
  std::string sync_folder, sibling;
  bool ready = false;  // false when the owner could not be set up
};

// One damage scenario and the outcome expected from it.
struct Case {
  const char* name;
  std::function<void(HostileBench&)> damage;
  bool folder;     // restore /h rather than the older version of /h/f.txt
  int status;      // 0: restored without what could not be used
  // The error key expected when status is not 0; it is unchecked on success.
  const char* key;
};

// Runs each case on a fresh repository of `owner`.
void RunCases(const std::vector<Case>& cases, const std::string& owner = "alice") {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bench per case keeps one case's damage from reaching the next.
    HostileBench bench(owner);
    ASSERT_TRUE(bench.ready) << "the repository of " << owner << " could not be set up";
    c.damage(bench);
    bench.ResetTask();
    // Snapshots are taken after the damage and ResetTask, so the comparisons see only what the
    // restore did.
    const std::string sync_before = bench.env.Snapshot(bench.sync_folder);
    const std::string sibling_before = bench.env.Snapshot(bench.sibling);
    EXPECT_EQ(c.status, bench.env.Restore(c.folder ? bench.FolderRequest() : bench.FileRequest()));
    // The sibling must be unchanged whether the restore failed or succeeded.
    EXPECT_EQ(sibling_before, bench.env.Snapshot(bench.sibling));
    // No download folder may remain after either outcome.
    EXPECT_EQ(0, bench.DownloadFolders(bench.sync_folder));
    if (c.status == 0) {
      EXPECT_FALSE(bench.env.Task().isMember("error"));
      // A folder restore brings the newest f.txt; a file restore brings the older version.
      EXPECT_EQ(c.folder ? SecondOfF() : FirstOfF(), ReadFile(bench.sync_folder + "/h/f.txt"));
    } else {
      EXPECT_EQ(c.key, bench.ErrorKey());
      // A failed restore leaves the sync folder exactly as it was.
      EXPECT_EQ(sync_before, bench.env.Snapshot(bench.sync_folder));
    }
  }
}

// Passes every stored file of one kind ("basis", "patch", "mac") through
// `change`, or removes them all when `change` is empty.
void DamageStored(HostileBench& bench, const char* kind, std::function<std::string(const std::string&)> change) {
  const auto files = bench.StoredFiles(kind);
  // A kind with no stored files fails here instead of letting a case pass with nothing damaged.
  ASSERT_FALSE(files.empty()) << kind;
  for (const std::string& path : files) {
    // An empty `change` means delete, which is how nullptr in the cases removes files.
    if (!change) {
      ASSERT_EQ(0, unlink(path.c_str()));
    } else {
      WriteFile(path, change(ReadFile(path)));
    }
  }
}

// Keeps the first half, rounded down: 7 bytes become 3.
std::string Truncated(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }
// Same length, different bytes: the size stays plausible while the content is unusable.
std::string Noise(const std::string& bytes) { return RandomBytes(bytes.size(), 99); }

// Sets field `field` (0 offset, 1 length) of every entry of an AppleDouble file to `value`.
std::function<std::string(const std::string&)> LyingEntries(int field, uint32_t value) {
  return [=](const std::string& bytes) {
    std::string lying = bytes;
    // Reads the entry count as a big-endian 16-bit number at bytes 24 and 25.
    const size_t entries = (static_cast<uint8_t>(bytes[24]) << 8) | static_cast<uint8_t>(bytes[25]);
    for (size_t i = 0; i < entries; ++i) {
      // Each 12-byte entry starts at 26 with its id, then offset, then length. For i = 1 and field
      // = 1, at = 26 + 12 + 4 + 4 = 46.
      const size_t at = 26 + 12 * i + 4 + 4 * field;
      // Writes `value` most significant byte first, into four bytes.
      for (int b = 0; b < 4; ++b) lying[at + b] = static_cast<char>(value >> (24 - 8 * b));
    }
    return lying;
  };
}

// Every name or path planted here points outside its folder or is too long. Each restore must fail
// with 255 and err_sys, and touch neither the sibling nor the sync folder.
TEST(RestoreHostileRepoTest, NamesAndPathsThatLeaveTheirFolder) {
  const std::string long_name(300, 'n');
  RunCases({
      {"file name with a slash",
       [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE node SET name = '../../sibling/f.txt' WHERE path = '/h/f.txt'")); },
       false, 255, "err_sys"},
      {"file name dot-dot", [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE node SET name = '..' WHERE path = '/h/f.txt'")); },
       false, 255, "err_sys"},
      {"child name dot-dot", [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE node SET name = '..' WHERE path = '/h/f.txt'")); },
       true, 255, "err_sys"},
      {"child name with a slash",
       [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE node SET name = '../../../sibling/x' WHERE path = '/h/g.txt'")); },
       true, 255, "err_sys"},
      {"file path climbing out",
       [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE node SET path = '/../sibling/f.txt' WHERE path = '/h/f.txt'")); },
       false, 255, "err_sys"},
      {"folder path climbing out",
       [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE node SET path = '/../sibling/h' WHERE path = '/h'")); }, true,
       255, "err_sys"},
      {"file path without its leading slash",
       [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE node SET path = '-planted' WHERE path = '/h/f.txt'")); }, false,
       255, "err_sys"},
      {"child name of 300 bytes",
       [&](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE node SET name = '" + long_name + "' WHERE path = '/h/g.txt'")); },
       true, 255, "err_sys"},
      {"file name and path of 300 bytes",
       [&](HostileBench& b) {
         // Name and path are changed together so they still agree; the restore must still fail.
         ASSERT_EQ(0, b.View("UPDATE node SET name = '" + long_name + "', path = '/h/" + long_name +
                             "' WHERE path = '/h/f.txt'"));
       },
       false, 255, "err_sys"},
  });
}

TEST(RestoreHostileRepoTest, ControlCharactersAreNamesLikeAnyOther) {
  // "Icon\r" is how a Mac client names a folder's custom icon.
  HostileBench bench;
  // The SQL char function supplies the carriage return, which the literal cannot hold.
  ASSERT_EQ(0, bench.View("UPDATE node SET name = 'Icon' || char(13) WHERE path = '/h/g.txt'"));
  ASSERT_EQ(0, bench.View("UPDATE node SET name = 'tab' || char(9) || 'bell' || char(7) WHERE path = '/h/f.txt'"));
  const std::string sibling_before = bench.env.Snapshot(bench.sibling);
  ASSERT_EQ(0, bench.env.Restore(bench.FolderRequest()));
  EXPECT_EQ("g\n", ReadFile(bench.env.home() + "/h/Icon\r"));
  EXPECT_EQ(SecondOfF(), ReadFile(bench.env.home() + "/h/tab\tbell\a"));
  // The side file follows the item's new name in @eaDir.
  EXPECT_TRUE(Exists(bench.env.home() + "/h/@eaDir/tab\tbell\a@OrvaEAStream"));
  // Odd names still must not lead the restore outside /h.
  EXPECT_EQ(sibling_before, bench.env.Snapshot(bench.sibling));
}

TEST(RestoreHostileRepoTest, DamagedStoredContentFails) {
  // Every case restores the older f.txt. A missing, cut, or noisy basis or patch, or a version row
  // pointing at unknown or outside storage, must fail.
  RunCases({
      {"missing basis", [](HostileBench& b) { DamageStored(b, "basis", nullptr); }, false, 255, "err_sys"},
      {"truncated basis", [](HostileBench& b) { DamageStored(b, "basis", Truncated); }, false, 255, "err_sys"},
      {"missing patch", [](HostileBench& b) { DamageStored(b, "patch", nullptr); }, false, 255, "err_sys"},
      {"truncated patch", [](HostileBench& b) { DamageStored(b, "patch", Truncated); }, false, 255, "err_sys"},
      {"patch of noise", [](HostileBench& b) { DamageStored(b, "patch", Noise); }, false, 255, "err_sys"},
      {"unknown content id", [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE version SET content_id = 9999")); }, false,
       255, "err_sys"},
      {"store name climbing out",
       [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE version SET store_uuid = '../../../../../sibling'")); }, false,
       255, "err_sys"},
      {"file version marked as a folder", [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE version SET flags = 2")); },
       false, 255, "err_sys"},
  });
}

TEST(RestoreHostileRepoTest, DamagedContainersOfAnEncryptedShareFail) {
  // "@secret" makes each bench add and register the share "secret" before committing.
  RunCases(
      {
          {"basis that is no container", [](HostileBench& b) { DamageStored(b, "basis", Noise); }, false, 255, "err_sys"},
          {"truncated basis container", [](HostileBench& b) { DamageStored(b, "basis", Truncated); }, false, 255,
           "err_sys"},
          {"patch that is no container", [](HostileBench& b) { DamageStored(b, "patch", Noise); }, false, 255, "err_sys"},
          {"empty patch container", [](HostileBench& b) { DamageStored(b, "patch", [](const std::string&) { return ""; }); },
           false, 255, "err_sys"},
          {"Mac metadata that is no container", [](HostileBench& b) { DamageStored(b, "mac", Noise); }, false, 0, ""},
      },
      "@secret");
}

TEST(RestoreHostileRepoTest, BadMetadataFailsOrIsSkipped) {
  // An ACL that does not parse fails the restore. Damaged, missing or outside-pointing Mac
  // metadata is skipped, and the content is still restored.
  RunCases({
      {"file ACL that does not parse",
       [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE version SET acl = 'not an acl' WHERE flags = 0")); }, false, 255,
       "err_sys"},
      {"folder ACL that does not parse",
       [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE version SET acl = '1 2 3' WHERE flags = 2")); }, true, 255,
       "err_sys"},
      {"Mac entries longer than the file", [](HostileBench& b) { DamageStored(b, "mac", LyingEntries(1, 0xfffffff0u)); },
       false, 0, ""},
      {"Mac entries past the end", [](HostileBench& b) { DamageStored(b, "mac", LyingEntries(0, 0x7ffffff0u)); }, true, 0,
       ""},
      {"Mac file cut short", [](HostileBench& b) { DamageStored(b, "mac", Truncated); }, false, 0, ""},
      {"Mac file missing", [](HostileBench& b) { DamageStored(b, "mac", nullptr); }, true, 0, ""},
      {"Mac store name climbing out",
       [](HostileBench& b) { ASSERT_EQ(0, b.View("UPDATE version SET mac_store_id = '../../../../../sibling'")); }, false,
       0, ""},
  });
}

}  // namespace
}  // namespace restore_test
