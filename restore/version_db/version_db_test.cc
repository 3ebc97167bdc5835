/*
 * Exercises the version database in a fresh sync folder per test: SetUp creates and initializes
 * the repository and opens view 7, and TearDown destroys it. Tests commit versions through the
 * view, then check listing order, lookup with and without deleted nodes, subtree counting and
 * ordered child search, the reverse-patch chain of a store file, the refusal of missing, damaged
 * or foreign files and names, and the rows LogManager writes.
 */
#include "restore/version_db/version_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/sandbox.h"

namespace db {
namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

class VersionDbTest : public ::testing::Test {
 protected:
  // Create must come before Initialize, and the view must exist before GetViewDB opens it.
  void SetUp() override {
    folder = root.Path("sync");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, Manager::Create(folder));
    ASSERT_EQ(0, Manager::Initialize(folder));
    ASSERT_EQ(0, Manager::CreateView(7));
    ASSERT_EQ(0, Manager::GetViewDB(7, view));
  }
  void TearDown() override { Manager::Destroy(true); }

  // Adds a version with the given flags and time; returns its sync id.
  uint64_t Commit(const std::string& path, bool is_dir, uint64_t flags, uint32_t mtime) {
    Node node;
    EXPECT_EQ(0, view.EnsureNode(path, is_dir, &node));
    Version v;
    v.node_id = node.id;
    // Folder versions always carry kVersionFolder in addition to the caller's flags, so a file
    // committed with kVersionDeleted has exactly that flag.
    v.flags = flags | (is_dir ? kVersionFolder : 0);
    v.mtime = mtime;
    EXPECT_EQ(0, view.AddVersion(&v));
    return v.sync_id;
  }

  SandboxRoot root;
  std::string folder;
  ViewDBInterface view;
};

// Each commit gets a larger sync id than the last, and listing with include_deleted 1 returns the
// three versions oldest first, the deleted one included.
TEST_F(VersionDbTest, VersionsListOldestFirstAndOpenWhateverFlags) {
  const uint64_t s1 = Commit("/a.txt", false, 0, 100);
  const uint64_t s2 = Commit("/a.txt", false, 0, 200);
  const uint64_t s3 = Commit("/a.txt", false, kVersionDeleted, 300);
  EXPECT_LT(s1, s2);
  EXPECT_LT(s2, s3);
  Node node;
  ASSERT_EQ(0, view.QueryNode("/a.txt", &node, 1));
  std::vector<Version> versions;
  ASSERT_EQ(0, view.ListVersion(node.id, &versions, 1));
  ASSERT_EQ(3u, versions.size());
  EXPECT_EQ(s1, versions[0].sync_id);
  EXPECT_EQ(s3, versions[2].sync_id);
  EXPECT_EQ(kVersionDeleted, versions[2].flags);
  Version v;
  ASSERT_EQ(0, view.OpenVersion(node.id, s3, &v));
  EXPECT_EQ(300u, v.mtime);
  // A sync id that was never committed, such as 999, gives kNotFound rather than -1.
  EXPECT_EQ(kNotFound, view.OpenVersion(node.id, 999, &v));
  // A deleted node is found by id with include_deleted, not by path without.
  EXPECT_EQ(kNotFound, view.QueryNode("/a.txt", &node, 0));
  EXPECT_EQ(0, view.QueryNode(node.id, &node, 1));
  EXPECT_EQ("a.txt", node.name);
}

// Counting the whole subtree of /d finds late.txt, early.txt, sub and deep.txt, which is 4:
// gone.txt's newest version is deleted, /dx.txt is not below /d, and /d itself is not counted.
TEST_F(VersionDbTest, CountAndSearchFollowSelectionAndOrder) {
  Commit("/d", true, 0, 10);
  Commit("/d/late.txt", false, 0, 300);
  Commit("/d/early.txt", false, 0, 100);
  Commit("/d/sub", true, 0, 200);
  Commit("/d/sub/deep.txt", false, 0, 50);
  Commit("/d/gone.txt", false, 0, 50);
  Commit("/d/gone.txt", false, kVersionDeleted, 60);
  Commit("/dx.txt", false, 0, 1);  // shares the prefix "/d" but is not below it
  Node d;
  ASSERT_EQ(0, view.QueryNode("/d", &d, 0));

  SearchNodeFilter count;
  count.parent_id = d.id;
  count.whole_subtree = true;
  count.status_select = kSelectLive;
  count.type_select = kSelectFilesAndDirs;
  uint64_t n = 0;
  ASSERT_EQ(0, view.CountNode(count, &n));
  EXPECT_EQ(4u, n);

  // Without whole_subtree only direct children are listed, so deep.txt is left out; by mtime
  // ascending that gives early.txt at 100, sub at 200 and late.txt at 300.
  SearchNodeFilter list;
  list.parent_id = d.id;
  list.status_select = kSelectLive;
  list.type_select = kSelectFilesAndDirs;
  list.order_by = "mtime";
  list.order = kOrderAscending;
  std::vector<Node> children;
  ASSERT_EQ(0, view.SearchNode(list, &children));
  std::vector<std::string> names;
  for (const Node& c : children) names.push_back(c.name);
  EXPECT_EQ((std::vector<std::string>{"early.txt", "sub", "late.txt"}), names);

  // An order_by that is not a plain column name is refused with -1 rather than run.
  list.order_by = "name; DROP TABLE node";
  EXPECT_EQ(-1, view.SearchNode(list, &children));
}

// The first content has no patch file; each later one is added with a reverse patch leading back
// to the one before it.
TEST_F(VersionDbTest, PatchFilesListTheChainFromTheBasis) {
  FileDBInterface store;
  ASSERT_EQ(0, Manager::GetFileDB(view.StoreUuid(), store, false, ""));
  uint64_t file = 0, c1 = 0, c2 = 0, c3 = 0;
  ASSERT_EQ(0, store.NewFile(&file));
  ASSERT_EQ(0, store.AddContent(file, "", &c1));
  WriteFile(root.Path("r1"), "reverse to c1");
  ASSERT_EQ(0, store.AddContent(file, root.Path("r1"), &c2));
  WriteFile(root.Path("r2"), "reverse to c2");
  ASSERT_EQ(0, store.AddContent(file, root.Path("r2"), &c3));
  std::string basis;
  std::vector<std::string> patches;
  // For the oldest content the chain starts at the file's basis and lists the patches in the order
  // they were added; for the newest, c3, the list is empty.
  ASSERT_EQ(0, store.GetPatchFiles(c1, &basis, &patches));
  EXPECT_EQ(store.BasisPath(file), basis);
  ASSERT_EQ(2u, patches.size());
  EXPECT_EQ("reverse to c1", testing_util::ReadFile(patches[0]));
  EXPECT_EQ("reverse to c2", testing_util::ReadFile(patches[1]));
  ASSERT_EQ(0, store.GetPatchFiles(c3, &basis, &patches));
  EXPECT_TRUE(patches.empty());
  EXPECT_EQ(kNotFound, store.GetPatchFiles(9999, &basis, &patches));
}

// View 8 was never created, and view 9 exists only as a text file, so both are refused.
TEST_F(VersionDbTest, MissingDamagedOrForeignFilesAreRefused) {
  ViewDBInterface other;
  EXPECT_EQ(-1, Manager::GetViewDB(8, other));  // no such view
  WriteFile(folder + "/views/9.sqlite", "this is not a database at all, just text......");
  EXPECT_EQ(-1, Manager::GetViewDB(9, other));
  FileDBInterface store;
  // A store id holding path components, or a well-formed 32-character id that was never created,
  // gives -1, and GetFilePath gives an empty path for such an id.
  EXPECT_EQ(-1, Manager::GetFileDB("../../etc", store, false, ""));
  EXPECT_EQ(-1, Manager::GetFileDB(std::string(32, 'a'), store, false, ""));
  EXPECT_EQ("", Manager::GetFilePath("../x", 1));
  Manager::Destroy(true);
  // After Destroy, Initialize fails both on a folder that does not exist and on one whose
  // repo.sqlite lacks the repository's tables.
  EXPECT_EQ(-1, Manager::Initialize(root.Path("nowhere")));
  const std::string foreign = root.Path("foreign");
  ASSERT_EQ(0, mkdir(foreign.c_str(), 0755));
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 " + foreign + "/repo.sqlite 'CREATE TABLE t(x);'"));
  EXPECT_EQ(-1, Manager::Initialize(foreign));
}

TEST_F(VersionDbTest, LogRecordsAreStored) {
  ASSERT_EQ(0, LogManager::Initialize(folder));
  Log log;
  log.event_type = 4;
  log.username = "bob";
  log.values = {"42", "0"};
  log.paths = {"/a.txt"};
  EXPECT_EQ(0, LogManager::InsertLog(log));
  std::string out;
  // The values and paths lists are stored as JSON arrays in the vals and paths columns.
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 " + folder + "/log.sqlite 'SELECT event_type, username, vals, paths FROM log;'", &out));
  EXPECT_EQ("4|bob|[\"42\",\"0\"]|[\"/a.txt\"]\n", out);
  LogManager::Destroy();
  // Once LogManager is destroyed, inserting fails with -1.
  EXPECT_EQ(-1, LogManager::InsertLog(log));
}

}  // namespace
}  // namespace db
