// `vesk repo` end to end: a history of ten versions of one file committed
// for an account, a share and an encrypted share, rebuilt through the version
// database and the patch pipeline and through vesk-restore; `verify` before
// and after a stored patch is damaged; the history of a deleted file; and
// what bad input gets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <sstream>

#include "store/patch_file.h"
#include "platform/version_db/version_db.h"
#include "sdk/share_cipher_key.h"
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
      {"repo commit alice " + env.root().Path("missing") + " /m", "cannot read " + env.root().Path("missing")},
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

}  // namespace
}  // namespace restore_test
