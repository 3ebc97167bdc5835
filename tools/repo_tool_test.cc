// `vesk repo` end to end: a history of ten versions of one file committed
// for an account, a share and an encrypted share, rebuilt through the version
// database and the patch pipeline and through vesk-restore; `verify` before
// and after a stored patch is damaged; the history of a deleted file; and
// what bad input gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "fsutil/fs_fault.h"
#include "platform/version_db/version_db.h"
#include "repo/repo_commit.h"
#include "sdk/share_cipher_key.h"
#include "service/database_service.h"
#include "store/patch_file.h"
#include "tools/testing/restore_test_env.h"

namespace restore_test {
namespace {

using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::RunCommand;
using testing_util::WriteFile;

// Ten contents of one file: edits, growth, a shrink, an emptied file and
// what comes after it.
std::vector<std::string> TenContents() {
  std::vector<std::string> v;
  v.push_back(RandomBytes(300000, 11));
  std::string s = v.back();
  s.replace(150000, 100, RandomBytes(100, 12));  // a small edit in the middle
  v.push_back(s);
  s += RandomBytes(200000, 13);  // growth at the end
  v.push_back(s);
  s.insert(0, RandomBytes(5000, 14));  // growth at the front
  v.push_back(s);
  s.resize(120000);  // a shrink
  v.push_back(s);
  for (size_t at : {1000u, 40000u, 90000u}) s.replace(at, 10, RandomBytes(10, static_cast<unsigned>(at)));
  v.push_back(s);
  v.push_back("");  // emptied
  v.push_back("hello\n");
  s = "hello\n" + RandomBytes(1 << 20, 15);  // from almost nothing to a megabyte
  v.push_back(s);
  s.erase(300000, 400000);  // a chunk cut out of the middle
  v.push_back(s);
  return v;
}

std::vector<Json::Value> JsonLines(const std::string& text) {
  std::vector<Json::Value> lines;
  std::istringstream in(text);
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value value;
    std::string errors;
    std::istringstream one(line);
    EXPECT_TRUE(Json::parseFromStream(builder, one, &value, &errors)) << line;
    lines.push_back(value);
  }
  return lines;
}

void SetTime(const std::string& path, time_t mtime) {
  struct utimbuf times = {mtime, mtime};
  ASSERT_EQ(0, utime(path.c_str(), &times));
}

// Who owns the history: an account, a plain share or an encrypted share.
struct OwnerCase {
  const char* label;
  const char* share;  // empty: the account alice
  bool encrypted;
};
void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.label; }

class RepoHistoryTest : public ::testing::TestWithParam<OwnerCase> {
 protected:
  void SetUp() override {
    const OwnerCase& c = GetParam();
    if (*c.share == '\0') {
      owner = "alice";
      view_id = env.view_id();
      sync_folder = env.home();
      return;
    }
    env.AddShare(c.share, c.encrypted);
    env.StartCacheDaemon();
    std::string out;
    ASSERT_EQ(0, env.Vesk(std::string("repo add-share ") + c.share, &out));
    owner = std::string("@") + c.share;
    view_id = JsonLines(out).at(0)["view_id"].asUInt64();
    sync_folder = env.root().Path(std::string("shares/") + c.share);
    if (c.encrypted) {
      ASSERT_TRUE(SDK::GetShareCipherKey(c.share, &key, 0));
    }
  }

  std::string Request(uint64_t node, uint64_t sync) const {
    return Quote("(" + std::to_string(view_id) + ", " + std::to_string(node) + ", " + std::to_string(sync) + ")");
  }

  RestoreEnv env;
  std::string owner;
  uint64_t view_id = 0;
  std::string sync_folder;
  std::string key;
};

TEST_P(RepoHistoryTest, TenVersionsRebuildByteForByteAndVerifyNamesDamage) {
  const std::vector<std::string> contents = TenContents();
  const std::string local = env.root().Path("src/f.bin");
  std::filesystem::create_directories(env.root().Path("src"));
  std::vector<uint64_t> sync_ids;
  uint64_t node_id = 0;
  for (size_t i = 0; i < contents.size(); ++i) {
    WriteFile(local, contents[i]);
    SetTime(local, static_cast<time_t>(1600000000 + i));
    const auto lines = env.Commit(local, "/f.bin", "", owner);
    ASSERT_EQ(1u, lines.size()) << "version " << i + 1;
    sync_ids.push_back(lines[0]["sync_id"].asUInt64());
    node_id = lines[0]["node_id"].asUInt64();
  }

  // Through the version database and the patch pipeline, in process.
  ASSERT_EQ(0, db::Manager::Initialize(env.volume() + "/@tessarine/@sync"));
  db::ViewDBInterface view;
  ASSERT_EQ(0, db::Manager::GetViewDB(view_id, view));
  std::vector<db::Version> versions;
  ASSERT_EQ(0, view.ListVersion(node_id, &versions, 1));
  ASSERT_EQ(contents.size(), versions.size());
  std::string damaged_patch;
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE("version " + std::to_string(i + 1));
    EXPECT_EQ(sync_ids[i], versions[i].sync_id) << "oldest first";
    db::Version version;
    ASSERT_EQ(0, view.OpenVersion(node_id, sync_ids[i], &version));
    EXPECT_EQ(contents[i].size(), version.size);
    db::FileDBInterface store;
    ASSERT_EQ(0, db::Manager::GetFileDB(version.store_uuid, store, false, ""));
    std::string basis;
    std::vector<std::string> patches;
    ASSERT_EQ(0, store.GetPatchFiles(version.content_id, &basis, &patches));
    store.Return();
    EXPECT_EQ(contents.size() - 1 - i, patches.size()) << "one reverse patch per newer version";
    if (i == 4) damaged_patch = patches.at(0);  // R(5): the way from version 6 back to 5
    FileOpStatus status;
    std::string rebuilt, md4;
    ASSERT_EQ(0, PatchFile(&status, basis, patches, key, env.root().Path("tmp"), &rebuilt, &md4));
    EXPECT_TRUE(ReadFile(rebuilt) == contents[i]) << "rebuilt content differs";
    EXPECT_EQ(version.md4, md4);
    ASSERT_EQ(0, unlink(rebuilt.c_str()));
    if (i + 1 == contents.size()) {
      // An encrypted share stores containers, never the plain bytes.
      EXPECT_EQ(!key.empty(), ReadFile(basis) != contents[i]);
    }
  }
  db::Manager::Destroy(true);

  // Through vesk-restore: every version lands in the sync folder.
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE("restore of version " + std::to_string(i + 1));
    ASSERT_EQ(0, env.Restore(Request(node_id, sync_ids[i])));
    EXPECT_TRUE(ReadFile(sync_folder + "/f.bin") == contents[i]) << "restored content differs";
  }

  std::string out;
  ASSERT_EQ(0, env.Vesk("repo verify " + Quote(owner), &out));
  EXPECT_EQ("{\"failed\":0,\"matched\":10,\"versions\":10}\n", out);

  // One byte of R(5) changes: versions 1 to 5 rebuild through it and fail,
  // each named; 6 to 10 do not need it.
  std::string bytes = ReadFile(damaged_patch);
  ASSERT_FALSE(bytes.empty());
  bytes[bytes.size() / 2] ^= 0x5a;
  WriteFile(damaged_patch, bytes);
  std::string errors;
  EXPECT_EQ(1, env.Vesk("repo verify " + Quote(owner) + " 2>&1 >/dev/null", &errors));
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string name = "vesk repo: mismatch: /f.bin@" + std::to_string(sync_ids[i]) + ": ";
    EXPECT_EQ(i < 5, errors.find(name) != std::string::npos) << name << " in:\n" << errors;
  }
  EXPECT_EQ(5, std::count(errors.begin(), errors.end(), '\n')) << errors;
}

INSTANTIATE_TEST_SUITE_P(Owners, RepoHistoryTest,
                         ::testing::Values(OwnerCase{"account", "", false}, OwnerCase{"share", "media", false},
                                           OwnerCase{"encrypted_share", "vault", true}),
                         [](const ::testing::TestParamInfo<OwnerCase>& info) { return info.param.label; });

TEST(RepoToolTest, LogListsADeletedFileAndFolderOldestFirst) {
  RestoreEnv env;
  const std::string dir = env.root().Path("src/d");
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/a.txt", "one");
  SetTime(dir + "/a.txt", 1600000001);
  env.Commit(dir, "/d");
  WriteFile(dir + "/a.txt", "two, longer");
  SetTime(dir + "/a.txt", 1600000002);
  env.Commit(dir + "/a.txt", "/d/a.txt");
  ASSERT_EQ(0, env.Vesk("repo delete alice /d"));

  std::string out;
  ASSERT_EQ(0, env.Vesk("repo log alice /d/a.txt", &out));
  const auto file = JsonLines(out);
  ASSERT_EQ(3u, file.size());
  const uint64_t expected_flags[] = {0, 0, 1};
  const uint64_t expected_sizes[] = {3, 11, 0};
  for (size_t i = 0; i < file.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ("/d/a.txt", file[i]["path"].asString());
    EXPECT_EQ(expected_flags[i], file[i]["flags"].asUInt64());
    EXPECT_EQ(expected_sizes[i], file[i]["size"].asUInt64());
    if (i > 0) {
      EXPECT_LT(file[i - 1]["sync_id"].asUInt64(), file[i]["sync_id"].asUInt64());
    }
  }
  EXPECT_EQ(1600000002u, file[1]["mtime"].asUInt());

  // The folder's history comes first, then its child's; the folder's deletion
  // keeps the folder flag.
  ASSERT_EQ(0, env.Vesk("repo log alice /d", &out));
  const auto tree = JsonLines(out);
  ASSERT_EQ(5u, tree.size());
  EXPECT_EQ("/d", tree[0]["path"].asString());
  EXPECT_EQ(2u, tree[0]["flags"].asUInt64());
  EXPECT_EQ(3u, tree[1]["flags"].asUInt64());
  EXPECT_EQ("/d/a.txt", tree[2]["path"].asString());
}

// Runs `vesk ARGS` and returns its status, standard output and standard error.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The tool's own words are one line, the last one; the libraries below it
// may have logged the cause before it.
void ExpectOneLine(const Outcome& o, const std::string& message) {
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("", o.out);
  const std::string line = "vesk repo: " + message + "\n";
  EXPECT_TRUE(o.err.size() >= line.size() && o.err.compare(o.err.size() - line.size(), line.size(), line) == 0)
      << o.err;
  EXPECT_EQ(o.err.find("vesk repo: "), o.err.rfind("vesk repo: ")) << o.err;
}
Outcome RunVesk(const testing_util::SandboxRoot& root, const std::string& args) {
  Outcome o;
  const std::string err_file = root.Path("vesk.err");
  o.status = RunCommand(std::string(TESSARINE_BIN_DIR) + "/vesk " + args + " 2>" + Quote(err_file), &o.out);
  o.err = ReadFile(err_file);
  return o;
}

TEST(RepoToolTest, BadInputGetsOneClearLine) {
  {
    SCOPED_TRACE("commit before init");
    testing_util::SandboxRoot bare;
    for (const char* args : {"repo commit alice /etc/hostname /h", "repo add-user alice", "repo verify alice"}) {
      SCOPED_TRACE(args);
      ExpectOneLine(RunVesk(bare, args), "the repository is not set up (run 'vesk repo init --volume DIR')");
    }
  }
  RestoreEnv env;
  const std::string local = env.root().Path("x.txt");
  WriteFile(local, "x");
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"repo commit bob " + local + " /x.txt", "unknown owner bob (add it with add-user or add-share)"},
      {"repo commit @nosuch " + local + " /x.txt", "unknown owner @nosuch (add it with add-user or add-share)"},
      {"repo log nobody", "unknown owner nobody (add it with add-user or add-share)"},
      {"repo verify ''", "unknown owner  (add it with add-user or add-share)"},
      {"repo commit alice " + local, "commit needs OWNER LOCAL VIEWPATH"},
      {"repo commit alice " + local + " x.txt", "VIEWPATH must begin with \"/\" and name an item"},
      {"repo commit alice " + local + " /", "VIEWPATH must begin with \"/\" and name an item"},
      {"repo commit alice " + local + " /x.txt --acl", "unknown option --acl"},
      {"repo commit alice " + env.root().Path("missing") + " /m",
       "could not read " + env.root().Path("missing") + ": No such file or directory"},
      {"repo delete alice", "delete needs OWNER VIEWPATH"},
      {"repo delete alice /never", "no node /never"},
      {"repo log", "log needs OWNER [VIEWPATH]"},
      {"repo log alice /never", "no node /never"},
      {"repo verify", "verify needs OWNER"},
      {"repo add-user", "add-user needs NAME"},
      {"repo add-user nosuchaccount", "cannot register nosuchaccount (is it known to the platform?)"},
      {"repo init", "init needs --volume DIR"},
      {"repo init --volume " + env.root().Path("nowhere"), "no folder " + env.root().Path("nowhere")},
      {"repo frobnicate", "unknown command frobnicate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ExpectOneLine(RunVesk(env.root(), c.args), c.message);
  }
  // Nothing of the refused commands reached the repository.
  std::string out;
  ASSERT_EQ(0, env.Vesk("repo log alice", &out));
  EXPECT_EQ("", out);
}

// The newest version of every node of a view, by path, read in process.
std::map<std::string, db::Version> NewestVersions(const std::string& volume, uint64_t view_id) {
  std::map<std::string, db::Version> newest;
  EXPECT_EQ(0, db::Manager::Initialize(volume + "/@tessarine/@sync"));
  db::ViewDBInterface view;
  EXPECT_EQ(0, db::Manager::GetViewDB(view_id, view));
  std::vector<db::Node> nodes;
  EXPECT_EQ(0, view.ListSubtree("/", &nodes));
  for (const db::Node& node : nodes) {
    std::vector<db::Version> versions;
    EXPECT_EQ(0, view.ListVersion(node.id, &versions, 1));
    if (!versions.empty()) newest[node.path] = versions.back();
  }
  db::Manager::Destroy(true);
  return newest;
}
std::map<std::string, db::Version> NewestVersions(const RestoreEnv& env) {
  return NewestVersions(env.volume(), env.view_id());
}

// The MD4 of `bytes` as the repository records it.
std::string Md4Of(const testing_util::SandboxRoot& root, const std::string& bytes) {
  const std::string path = root.Path("md4-probe");
  WriteFile(path, bytes);
  std::string out;
  EXPECT_EQ(0, RunCommand("openssl dgst -provider default -provider legacy -md4 -r " + Quote(path), &out));
  return out.substr(0, 32);
}

TEST(RepoToolTest, CommitFollowsNoLinkOutOfItsTree) {
  RestoreEnv env;
  // Outside the tree: a file, a folder, and side files that would pass for
  // Mac metadata of the tree's file.
  const std::string outside = env.root().Path("outside");
  std::filesystem::create_directories(outside + "/folder");
  WriteFile(outside + "/secret", "not for the repository");
  WriteFile(outside + "/folder/inner", "nor this");
  WriteFile(outside + "/a.txt", "decoy");
  const std::string fixture = testing_util::SourcePath("macattr/testdata/samba_osx_adouble_w_xattr.bin");
  ASSERT_EQ(0, env.Vesk("macattr to-side " + Quote(fixture) + " " + Quote(outside + "/a.txt")));
  const std::string tree = env.root().Path("src/tree");
  std::filesystem::create_directories(tree + "/real");
  WriteFile(tree + "/a.txt", "mine");
  std::filesystem::create_symlink(outside + "/secret", tree + "/secret-link");
  std::filesystem::create_symlink(outside + "/folder", tree + "/folder-link");
  std::filesystem::create_symlink(outside + "/@eaDir", tree + "/@eaDir");  // the side files of a.txt, elsewhere
  // Side files in a real "@eaDir" are the item's own and are stored.
  WriteFile(tree + "/real/b.txt", "with metadata");
  ASSERT_EQ(0, env.Vesk("macattr to-side " + Quote(fixture) + " " + Quote(tree + "/real/b.txt")));

  const auto lines = env.Commit(tree, "/tree");
  ASSERT_EQ(4u, lines.size());
  const auto newest = NewestVersions(env);
  EXPECT_EQ(4u, newest.size());
  ASSERT_TRUE(newest.count("/tree/a.txt") && newest.count("/tree/real/b.txt"));
  EXPECT_EQ("", newest.at("/tree/a.txt").mac_attr) << "Mac metadata came through a link";
  EXPECT_NE("", newest.at("/tree/real/b.txt").mac_attr);

  // A link given as the tree itself is refused, by name.
  std::filesystem::create_symlink(outside, env.root().Path("src/link"));
  const std::string err_file = env.root().Path("err");
  EXPECT_EQ(1, RunCommand(std::string(TESSARINE_BIN_DIR) + "/vesk repo commit alice " +
                              Quote(env.root().Path("src/link")) + " /link 2>" + Quote(err_file)));
  EXPECT_EQ("vesk repo: will not follow the symbolic link " + env.root().Path("src/link") + "\n", ReadFile(err_file));
}

TEST(RepoToolTest, CommitRacingAFolderSwappedForALinkNeverStoresWhatTheLinkReaches) {
  RestoreEnv env;
  const std::string outside = env.root().Path("outside");
  std::filesystem::create_directories(outside);
  WriteFile(outside + "/secret", "not for the repository");
  const std::string tree = env.root().Path("src/tree");
  std::filesystem::create_directories(tree + "/sub");
  for (int i = 0; i < 50; ++i) WriteFile(tree + "/sub/f" + std::to_string(i), "x");
  // The owner swaps "sub" for a link to the outside folder and back, all the
  // time the commits run.
  const pid_t swapper = fork();
  if (swapper == 0) {
    const std::string sub = tree + "/sub", aside = tree + "/sub.real";
    for (;;) {
      if (rename(sub.c_str(), aside.c_str()) == 0) {
        (void)symlink(outside.c_str(), sub.c_str());
        (void)unlink(sub.c_str());
        (void)rename(aside.c_str(), sub.c_str());
      }
    }
  }
  for (int run = 0; run < 20; ++run) {
    std::string out;
    (void)env.Vesk("repo commit alice " + Quote(tree) + " /tree 2>/dev/null", &out);  // may fail: "sub" vanished
    EXPECT_EQ(std::string::npos, out.find("secret")) << out;
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  for (const auto& [path, version] : NewestVersions(env)) EXPECT_EQ(std::string::npos, path.find("secret")) << path;
}

TEST(RepoToolTest, AFileRewrittenDuringTheCommitIsStoredAsReadOrRefusedByName) {
  RestoreEnv env;
  const std::string tree = env.root().Path("src/tree");
  std::filesystem::create_directories(tree);
  const std::string file = tree + "/busy.bin";
  WriteFile(file, RandomBytes(4 << 20, 1));
  const pid_t writer = fork();
  if (writer == 0) {
    // Rewrites the file in place, a different content each round.
    for (unsigned round = 2;; ++round) {
      const std::string bytes = RandomBytes(4 << 20, round);
      FILE* f = std::fopen(file.c_str(), "r+");
      if (f == nullptr) _exit(1);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  int stored = 0, refused = 0;
  for (int run = 0; run < 10; ++run) {
    const std::string err_file = env.root().Path("err");
    std::string out;
    const int rc = RunCommand(std::string(TESSARINE_BIN_DIR) + "/vesk repo commit alice " + Quote(tree) +
                                  " /tree 2>" + Quote(err_file), &out);
    if (rc == 0) {
      ++stored;
    } else {
      ++refused;
      EXPECT_EQ("vesk repo: " + file + " kept changing while it was read; commit it again when it is quiet\n",
                ReadFile(err_file));
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  SCOPED_TRACE(std::to_string(stored) + " stored, " + std::to_string(refused) + " refused");
  // Whatever was stored rebuilds to the digest it was stored with.
  std::string out;
  EXPECT_EQ(0, env.Vesk("repo verify alice", &out)) << out;
}

// Every file call of a commit fails in turn, for lack of space and then with
// an IO error, until a run passes without the fault firing. The commit runs
// in process through the repository library, where the file layer's fault
// seam reaches every call. Each failed run ends with a message (one that
// says the volume is full for lack of space), and leaves a repository that
// verifies, holds the old or the new version of every file and keeps no
// scratch file once the owner is opened again.
TEST(RepoToolTest, EveryFileCallOfACommitFailingInTurnLeavesAnIntactRepository) {
  RestoreEnv env;
  const std::string tree = env.root().Path("src/tree");
  std::filesystem::create_directories(tree + "/sub");
  const std::string fixture = testing_util::SourcePath("macattr/testdata/samba_osx_adouble_w_xattr.bin");
  const std::string big_old = RandomBytes(200000, 7);
  std::string big_new = big_old;
  big_new.replace(100000, 64, RandomBytes(64, 8));
  WriteFile(tree + "/big.bin", big_old);
  WriteFile(tree + "/sub/same.txt", "unchanged");
  env.Commit(tree, "/tree");
  // The new state: an edit (stored as a delta against the basis), a new file
  // and a file with Mac metadata.
  WriteFile(tree + "/big.bin", big_new);
  WriteFile(tree + "/new.txt", "new");
  WriteFile(tree + "/mac.txt", "with metadata");
  ASSERT_EQ(0, env.Vesk("macattr to-side " + Quote(fixture) + " " + Quote(tree + "/mac.txt")));
  const std::map<std::string, std::vector<std::string>> allowed = {
      {"/tree/big.bin", {Md4Of(env.root(), big_old), Md4Of(env.root(), big_new)}},
      {"/tree/sub/same.txt", {Md4Of(env.root(), "unchanged")}},
      {"/tree/new.txt", {Md4Of(env.root(), "new")}},
      {"/tree/mac.txt", {Md4Of(env.root(), "with metadata")}},
  };
  const std::string snapshot = env.root().Path("volume-before");
  std::filesystem::copy(env.volume(), snapshot, std::filesystem::copy_options::recursive);
  const auto store_tmp = [&] {
    std::vector<std::string> names;
    for (const auto& stores : std::filesystem::directory_iterator(env.volume() + "/@tessarine/@sync/stores")) {
      for (const auto& entry : std::filesystem::directory_iterator(stores.path() / "tmp")) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  };

  for (const int err : {ENOSPC, EIO}) {
    int64_t points = 0, tolerated = 0;
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(err == ENOSPC ? "ENOSPC" : "EIO") + " at call " + std::to_string(n));
      std::filesystem::remove_all(env.volume());
      std::filesystem::copy(snapshot, env.volume(), std::filesystem::copy_options::recursive);
      ASSERT_EQ(0, StartDatabases());
      std::string error;
      int rc;
      bool fired;
      {
        ScopedFsFault fault(FsCall::kAny, n, err);
        rc = repo::CommitTree("alice", tree, "/tree", {}, {}, {}, &error);
        fired = fault.fired();
      }
      if (!fired) {
        EXPECT_EQ(0, rc) << error;
        (void)StopDatabases();
        break;
      }
      ++points;
      if (rc == 0) {
        // Only the removal of a scratch copy, or a change of mode the copy
        // does not need, may fail without failing the commit: then the new
        // state is stored in full (checked below).
        ++tolerated;
      } else if (err == ENOSPC) {
        EXPECT_NE(std::string::npos, error.find("the volume is full")) << error;
      } else {
        EXPECT_FALSE(error.empty());
      }
      repo::VerifySummary summary;
      std::string verify_error;
      EXPECT_EQ(0, repo::VerifyOwner("alice", {}, &summary, &verify_error)) << verify_error;
      EXPECT_EQ(summary.checked, summary.matched);
      (void)StopDatabases();
      EXPECT_EQ(std::vector<std::string>{}, store_tmp()) << "scratch files outlive the next open";
      const auto newest = NewestVersions(env);
      for (const auto& [path, version] : newest) {
        if (!allowed.count(path)) continue;
        const auto& md4s = allowed.at(path);
        EXPECT_NE(md4s.end(), std::find(md4s.begin(), md4s.end(), version.md4)) << path;
      }
      if (rc == 0) {
        EXPECT_EQ(allowed.at("/tree/big.bin")[1], newest.at("/tree/big.bin").md4);
        ASSERT_TRUE(newest.count("/tree/mac.txt") && newest.count("/tree/new.txt"));
        EXPECT_NE("", newest.at("/tree/mac.txt").mac_attr);
      }
    }
    RecordProperty(err == ENOSPC ? "no_space_points" : "io_error_points", static_cast<int>(points));
    RecordProperty(err == ENOSPC ? "no_space_tolerated" : "io_error_tolerated", static_cast<int>(tolerated));
    EXPECT_GT(points, 50);
  }
  // The last run stored the new state.
  EXPECT_EQ(allowed.at("/tree/big.bin")[1], NewestVersions(env).at("/tree/big.bin").md4);
  EXPECT_NE("", NewestVersions(env).at("/tree/mac.txt").mac_attr);
}

// A commit killed at any moment leaves a repository that verifies and holds
// the old or the new version of every file, and the next commit succeeds.
TEST(RepoToolTest, CommitKilledAtRandomMomentsLeavesARepositoryThatVerifies) {
  RestoreEnv env;
  const std::string tree = env.root().Path("src/tree");
  std::filesystem::create_directories(tree);
  constexpr int kFiles = 8;
  // Two contents per file; the commits alternate between them, so that
  // every round stores new content as a delta against the basis.
  auto content = [](int file, int generation) {
    std::string bytes = RandomBytes(file == 0 ? 300000 : 2000, static_cast<unsigned>(file));
    bytes.replace(bytes.size() / 2, 8, RandomBytes(8, static_cast<unsigned>(1000 + generation)));
    return bytes;
  };
  auto write_generation = [&](int generation) {
    for (int f = 0; f < kFiles; ++f) WriteFile(tree + "/f" + std::to_string(f), content(f, generation));
  };
  std::map<int, std::string> md4;  // of each file's content, by file * 2 + generation % 2
  for (int f = 0; f < kFiles; ++f) {
    for (int g = 0; g < 2; ++g) md4[f * 2 + g] = Md4Of(env.root(), content(f, g));
  }
  // The repository lives on a memory file system: a kill leaves the page
  // cache as it is, so disk syncs would add time and nothing to what is
  // checked here.
  struct MemoryVolume {
    std::string path;
    ~MemoryVolume() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } volume{"/dev/shm/tess-repo-kill." + std::to_string(getpid())};
  std::filesystem::create_directories(volume.path);
  std::string out;
  ASSERT_EQ(0, env.Vesk("repo init --volume " + Quote(volume.path)));
  ASSERT_EQ(0, env.Vesk("repo add-user alice", &out));
  const uint64_t view_id = JsonLines(out).at(0)["view_id"].asUInt64();

  const std::string commit = std::string(TESSARINE_BIN_DIR) + "/vesk repo commit alice " + Quote(tree) + " /tree";
  write_generation(0);
  ASSERT_EQ(0, RunCommand(commit + " >/dev/null"));
  // A commit of new contents, timed: the kills fall within about that time.
  write_generation(1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, RunCommand(commit + " >/dev/null"));
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 rng(20261213);
  int killed_during_run = 0;
  for (int round = 2; round < 102; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int generation = round % 2;
    write_generation(generation);
    const pid_t child = fork();
    if (child == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execl("/bin/sh", "sh", "-c", ("exec " + commit).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::uniform_int_distribution<long> moment(0, full.count() * 6 / 5);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    if (WIFSIGNALED(status)) ++killed_during_run;

    ASSERT_EQ(0, env.Vesk("repo verify alice", &out)) << out;
    const auto newest = NewestVersions(volume.path, view_id);
    for (int f = 0; f < kFiles; ++f) {
      const std::string path = "/tree/f" + std::to_string(f);
      ASSERT_TRUE(newest.count(path)) << path;
      const std::string& got = newest.at(path).md4;
      EXPECT_TRUE(got == md4[f * 2 + generation] || got == md4[f * 2 + 1 - generation]) << path;
    }
    ASSERT_EQ(0, RunCommand(commit + " >/dev/null")) << "the next commit";
    for (const auto& [path, version] : NewestVersions(volume.path, view_id)) {
      if (path.rfind("/tree/f", 0) != 0) continue;
      EXPECT_EQ(md4[std::stoi(path.substr(7)) * 2 + generation], version.md4) << path;
    }
  }
  RecordProperty("killed_during_run", killed_during_run);
  EXPECT_GE(killed_during_run, 30) << "most kills should land inside a run";
  EXPECT_EQ(0, env.Vesk("repo verify alice", &out)) << out;
}

}  // namespace
}  // namespace restore_test
