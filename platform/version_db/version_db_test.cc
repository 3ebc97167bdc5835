/*
 * Exercises the version database in a fresh store folder with view 7 for every test: SetUp creates
 * and initializes the folder and opens the view, and TearDown destroys the manager, so each case
 * starts empty. Tests build trees with the Commit helper, which creates missing ancestor nodes as
 * folders and appends one version, then check how node lookups, version lists, filtered searches
 * and counts, and the choice of one version per child treat deletions, cut-offs and order. Other
 * cases cover the content store's patch chains, refusal of missing, damaged or foreign database
 * files, reopening a store after Destroy, and log records.
 */
#include "platform/version_db/version_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/testing/sandbox.h"

namespace db {
namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

class VersionDbTest : public ::testing::Test {
 protected:
  // The order matters: the folder must exist before Create, and Initialize must run before a view
  // can be created or opened.
  void SetUp() override {
    folder = root.Path("sync");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, Manager::Create(folder));
    ASSERT_EQ(0, Manager::Initialize(folder));
    ASSERT_EQ(0, Manager::CreateView(7));
    ASSERT_EQ(0, Manager::GetViewDB(7, view));
  }
  // This runs even in tests that already called Destroy themselves, so those tests rely on a
  // repeated Destroy doing no harm.
  void TearDown() override { Manager::Destroy(true); }

  // Adds a version with the given flags and time; returns its sync id.
  uint64_t Commit(const std::string& path, bool is_dir, uint64_t flags, uint32_t mtime) {
    Node node;
    // EnsureNode returns an existing node as it is, so repeated commits to one path add versions
    // to the same node id.
    EXPECT_EQ(0, view.EnsureNode(path, is_dir, &node));
    Version v;
    v.node_id = node.id;
    // Folder versions always carry kVersionFolder on top of the given flags, which is why a
    // deleted folder's flags compare equal to kVersionDeleted | kVersionFolder.
    v.flags = flags | (is_dir ? kVersionFolder : 0);
    v.mtime = mtime;
    // AddVersion ignores any sync id given on input and writes the assigned one back into v.
    EXPECT_EQ(0, view.AddVersion(&v));
    return v.sync_id;
  }

  SandboxRoot root;
  std::string folder;
  ViewDBInterface view;
};

TEST_F(VersionDbTest, VersionsListOldestFirstAndOpenWhateverFlags) {
  const uint64_t s1 = Commit("/a.txt", false, 0, 100);
  const uint64_t s2 = Commit("/a.txt", false, 0, 200);
  const uint64_t s3 = Commit("/a.txt", false, kVersionDeleted, 300);
  // Sync ids come from a stored counter, so a later commit gets a larger id.
  EXPECT_LT(s1, s2);
  EXPECT_LT(s2, s3);
  Node node;
  ASSERT_EQ(0, view.QueryNode("/a.txt", &node, 1));
  std::vector<Version> versions;
  // The last argument 1 lists deleted versions too, and versions come in sync id order, oldest
  // first.
  ASSERT_EQ(0, view.ListVersion(node.id, &versions, 1));
  ASSERT_EQ(3u, versions.size());
  EXPECT_EQ(s1, versions[0].sync_id);
  EXPECT_EQ(s3, versions[2].sync_id);
  EXPECT_EQ(kVersionDeleted, versions[2].flags);
  Version v;
  ASSERT_EQ(0, view.OpenVersion(node.id, s3, &v));
  EXPECT_EQ(300u, v.mtime);
  // An unknown sync id is kNotFound, not a general error.
  EXPECT_EQ(kNotFound, view.OpenVersion(node.id, 999, &v));
  // A deleted node is found by id with include_deleted, not by path without.
  EXPECT_EQ(kNotFound, view.QueryNode("/a.txt", &node, 0));
  EXPECT_EQ(0, view.QueryNode(node.id, &node, 1));
  EXPECT_EQ("a.txt", node.name);
}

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
  // Live nodes below /d are late.txt, early.txt, sub and sub/deep.txt, which makes 4. gone.txt is
  // left out because its newest version is a deletion, and /d itself and /dx.txt are left out
  // because they are not below "/d/".
  EXPECT_EQ(4u, n);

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
  // Only direct children count here, ordered by newest mtime: early.txt 100, sub 200, late.txt
  // 300. deep.txt is a grandchild and gone.txt is deleted.
  EXPECT_EQ((std::vector<std::string>{"early.txt", "sub", "late.txt"}), names);

  list.order_by = "name; DROP TABLE node";
  // Any order_by other than empty or "mtime" is refused with -1 before any SQL is built.
  EXPECT_EQ(-1, view.SearchNode(list, &children));
}

TEST_F(VersionDbTest, ChildrenListIncludesDeletedNodesWithTheirVersions) {
  Commit("/d", true, 0, 10);
  const uint64_t a1 = Commit("/d/a.txt", false, 0, 100);
  Commit("/d/sub", true, 0, 20);
  Commit("/d/sub/deep.txt", false, 0, 30);  // a grandchild is not listed
  const uint64_t a2 = Commit("/d/a.txt", false, kVersionDeleted, 200);
  Commit("/d/gone", true, kVersionDeleted, 40);
  Commit("/dx.txt", false, 0, 1);
  Node d;
  ASSERT_EQ(0, view.QueryNode("/d", &d, 0));
  std::vector<NodeHistory> children;
  ASSERT_EQ(0, view.ListChildren(d.id, &children));
  // Children of /d come in node id order: a.txt, sub and the deleted gone. Deleted children stay
  // because ListChildren does not filter on flags.
  ASSERT_EQ(3u, children.size());
  EXPECT_EQ("a.txt", children[0].node.name);
  ASSERT_EQ(2u, children[0].versions.size());
  EXPECT_EQ(a1, children[0].versions[0].sync_id);
  EXPECT_EQ(a2, children[0].versions[1].sync_id);
  EXPECT_EQ(kVersionDeleted, children[0].versions[1].flags);
  EXPECT_EQ(200u, children[0].versions[1].mtime);
  EXPECT_EQ("sub", children[1].node.name);
  EXPECT_EQ("gone", children[2].node.name);
  EXPECT_EQ(kVersionDeleted | kVersionFolder, children[2].versions[0].flags);
  // A child with no children of its own gives an empty list, and the output vector is replaced
  // rather than appended to.
  ASSERT_EQ(0, view.ListChildren(children[2].node.id, &children));
  EXPECT_TRUE(children.empty());
}

// One query chooses each child's version: the newest of all, or the newest
// below a cut-off; a child whose chosen version is a deletion is left out,
// and the rest come by that version's time, ties by node id.
TEST_F(VersionDbTest, ChildVersionsChooseOneVersionPerChildBelowTheCutOff) {
  Commit("/d", true, 0, 10);
  const uint64_t a1 = Commit("/d/a.txt", false, 0, 300);
  const uint64_t b1 = Commit("/d/b.txt", false, 0, 50);
  Commit("/d/sub", true, 0, 50);
  Commit("/d/sub/deep.txt", false, 0, 1);  // a grandchild is not listed
  const uint64_t cut = Commit("/d/b.txt", false, kVersionDeleted, 60);
  const uint64_t a2 = Commit("/d/a.txt", false, 0, 20);
  Commit("/d/c.txt", false, 0, 5);  // born after the cut-off
  Node d;
  ASSERT_EQ(0, view.QueryNode("/d", &d, 0));
  struct Case {
    uint64_t before;
    std::vector<std::pair<std::string, uint64_t>> want;  // name and chosen sync id
  };
  // With no cut-off (0), each child's newest version counts. b.txt's newest version is the
  // deletion, so b.txt drops out, and c.txt 5, a.txt 20 (a2) and sub 50 follow by mtime. With
  // cut-off `cut`, only smaller sync ids count: b.txt falls back to b1 and a.txt to a1 with mtime
  // 300, while c.txt has no such version and is left out. b.txt and sub tie at 50, and b.txt, the
  // older node, comes first.
  const Case cases[] = {
      {0, {{"c.txt", 0}, {"a.txt", a2}, {"sub", 0}}},
      {cut, {{"b.txt", b1}, {"sub", 0}, {"a.txt", a1}}},
  };
  for (const Case& c : cases) {
    std::vector<NodeVersion> children;
    ASSERT_EQ(0, view.ListChildVersions(d.id, c.before, &children));
    ASSERT_EQ(c.want.size(), children.size()) << "cut-off " << c.before;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(c.want[i].first, children[i].node.name) << "cut-off " << c.before << " row " << i;
      EXPECT_EQ(children[i].node.id, children[i].version.node_id);
      // A wanted sync id of 0 means the row's version is not checked.
      if (c.want[i].second != 0) {
        EXPECT_EQ(c.want[i].second, children[i].version.sync_id);
      }
    }
  }
}

TEST_F(VersionDbTest, QueryByPathAndListWithoutDeletions) {
  Commit("/d/kept.txt", false, 0, 10);
  const uint64_t s1 = Commit("/d/gone.txt", false, 0, 20);
  Commit("/d/gone.txt", false, kVersionDeleted, 30);
  Node d, root_node;
  ASSERT_EQ(0, view.QueryNode("/d", &d, 0));
  ASSERT_EQ(0, view.QueryNode("/", &root_node, 1));
  // Committing /d/kept.txt created / and /d as folders, and the root's parent id is 0.
  EXPECT_EQ(root_node.id, d.parent_id);
  EXPECT_EQ(0u, root_node.parent_id);

  struct Case {
    const char* path;
    int include_deleted;
    int want;
    uint64_t attr;
    const char* name;
  };
  // /d has no versions, yet it is found without include_deleted. gone.txt's newest version is a
  // deletion, so only include_deleted finds it. Paths match exactly, so an added trailing slash
  // finds nothing.
  const Case cases[] = {
      {"/d", 0, 0, kNodeFolder, "d"},
      {"/d/kept.txt", 0, 0, 0, "kept.txt"},
      {"/d/gone.txt", 0, kNotFound, 0, ""},
      {"/d/gone.txt", 1, 0, 0, "gone.txt"},
      {"/d/none.txt", 1, kNotFound, 0, ""},
      {"d/kept.txt", 1, kNotFound, 0, ""},  // view paths begin with "/"
      {"/d/", 1, kNotFound, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Node node;
    ASSERT_EQ(c.want, view.QueryNode(c.path, &node, c.include_deleted));
    if (c.want != 0) continue;
    EXPECT_EQ(c.path, node.path);
    EXPECT_EQ(c.name, node.name);
    EXPECT_EQ(c.attr, node.attr);
    // The parent of /d is the root, and every other found node sits directly in /d.
    EXPECT_EQ(d.id == node.id ? root_node.id : d.id, node.parent_id);
    Node by_id;
    ASSERT_EQ(0, view.QueryNode(node.id, &by_id, c.include_deleted));
    EXPECT_EQ(node.path, by_id.path);
  }

  Node gone;
  ASSERT_EQ(0, view.QueryNode("/d/gone.txt", &gone, 1));
  std::vector<Version> versions;
  // With 0, only versions whose deletion flag is clear are listed, which here is the first one.
  ASSERT_EQ(0, view.ListVersion(gone.id, &versions, 0));
  ASSERT_EQ(1u, versions.size()) << "without deletions";
  EXPECT_EQ(s1, versions[0].sync_id);
  // An unknown node id gives an empty list and success, not kNotFound.
  ASSERT_EQ(0, view.ListVersion(9999, &versions, 1));
  EXPECT_TRUE(versions.empty());
}

TEST_F(VersionDbTest, FiltersSelectChildrenOrSubtreeInOrder) {
  // mtimes: equal times are ordered by node id, i.e. creation order.
  Commit("/t", true, 0, 10);
  Commit("/t/b.txt", false, 0, 200);
  Commit("/t/a.txt", false, 0, 200);
  Commit("/t/s", true, 0, 100);
  Commit("/t/s/x.txt", false, 0, 50);
  Commit("/t/s/x.txt", false, 0, 500);  // the newest version's time counts
  Commit("/t/s/gone", true, 0, 1);
  Commit("/t/s/gone/y.txt", false, 0, 2);
  Commit("/t/s/gone", true, kVersionDeleted, 3);  // its child stays live
  Commit("/t/old.txt", false, 0, 300);
  Commit("/t/old.txt", false, 0, 5);
  Node t, s, x;
  ASSERT_EQ(0, view.QueryNode("/t", &t, 0));
  ASSERT_EQ(0, view.QueryNode("/t/s", &s, 0));
  ASSERT_EQ(0, view.QueryNode("/t/s/x.txt", &x, 0));

  struct Case {
    const char* label;
    uint64_t parent;
    bool whole_subtree;
    int status_select;
    int order;
    std::vector<std::string> names;
  };
  // The newest mtimes are old.txt 5, s 100, b.txt and a.txt 200, x.txt 500, gone 3 and y.txt 2.
  // Ascending ties put b.txt before a.txt by node id, descending order reverses that tie too, and
  // with no order children come by id. The deleted folder gone is left out of live selections but
  // its child y.txt is not, and a file's subtree is empty.
  const Case cases[] = {
      {"children by mtime", t.id, false, kSelectLive, kOrderAscending, {"old.txt", "s", "b.txt", "a.txt"}},
      {"children newest first", t.id, false, kSelectLive, kOrderDescending, {"a.txt", "b.txt", "s", "old.txt"}},
      {"children by id", t.id, false, kSelectLive, kOrderNone, {"b.txt", "a.txt", "s", "old.txt"}},
      {"subtree by mtime", t.id, true, kSelectLive, kOrderAscending,
       {"y.txt", "old.txt", "s", "b.txt", "a.txt", "x.txt"}},
      {"subtree with deleted", t.id, true, 0, kOrderAscending,
       {"y.txt", "gone", "old.txt", "s", "b.txt", "a.txt", "x.txt"}},
      {"children of s", s.id, false, kSelectLive, kOrderAscending, {"x.txt"}},
      {"children of s with deleted", s.id, false, 0, kOrderAscending, {"gone", "x.txt"}},
      {"a file has none", x.id, true, kSelectLive, kOrderAscending, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SearchNodeFilter filter;
    filter.parent_id = c.parent;
    filter.whole_subtree = c.whole_subtree;
    filter.status_select = c.status_select;
    filter.type_select = kSelectFilesAndDirs;
    // kOrderNone comes with an empty order_by, which BuildFilter orders by node id.
    filter.order_by = c.order == kOrderNone ? "" : "mtime";
    filter.order = c.order;
    std::vector<Node> found;
    ASSERT_EQ(0, view.SearchNode(filter, &found));
    std::vector<std::string> names;
    for (const Node& n : found) names.push_back(n.name);
    EXPECT_EQ(c.names, names);
    // The count starts at 99 so that a count left unwritten would fail the check.
    uint64_t count = 99;
    ASSERT_EQ(0, view.CountNode(filter, &count));
    EXPECT_EQ(c.names.size(), count);
  }

  SearchNodeFilter missing;
  missing.parent_id = 9999;
  missing.whole_subtree = true;
  uint64_t count = 0;
  // In subtree mode the parent's path is looked up first, so an unknown parent is kNotFound for
  // both calls.
  EXPECT_EQ(kNotFound, view.CountNode(missing, &count));
  std::vector<Node> none;
  EXPECT_EQ(kNotFound, view.SearchNode(missing, &none));
}

TEST_F(VersionDbTest, PatchFilesListTheChainFromTheBasis) {
  FileDBInterface store;
  ASSERT_EQ(0, Manager::GetFileDB(view.StoreUuid(), store, false, ""));
  uint64_t file = 0, c1 = 0, c2 = 0, c3 = 0;
  ASSERT_EQ(0, store.NewFile(&file));
  // The first content is added with no patch file, and each later content comes with a file
  // written beforehand.
  ASSERT_EQ(0, store.AddContent(file, "", &c1));
  WriteFile(root.Path("r1"), "reverse to c1");
  ASSERT_EQ(0, store.AddContent(file, root.Path("r1"), &c2));
  WriteFile(root.Path("r2"), "reverse to c2");
  ASSERT_EQ(0, store.AddContent(file, root.Path("r2"), &c3));
  std::string basis;
  std::vector<std::string> patches;
  // For the oldest content c1, the basis is the file's basis path and both patch files come back
  // in the order they were added. For the newest content c3 there are none.
  ASSERT_EQ(0, store.GetPatchFiles(c1, &basis, &patches));
  EXPECT_EQ(store.BasisPath(file), basis);
  ASSERT_EQ(2u, patches.size());
  EXPECT_EQ("reverse to c1", testing_util::ReadFile(patches[0]));
  EXPECT_EQ("reverse to c2", testing_util::ReadFile(patches[1]));
  ASSERT_EQ(0, store.GetPatchFiles(c3, &basis, &patches));
  EXPECT_TRUE(patches.empty());
  EXPECT_EQ(kNotFound, store.GetPatchFiles(9999, &basis, &patches));
}

TEST_F(VersionDbTest, MissingDamagedOrForeignFilesAreRefused) {
  ViewDBInterface other;
  // Opening fails for a view that was never created and for a view file that holds plain text.
  EXPECT_EQ(-1, Manager::GetViewDB(8, other));  // no such view
  WriteFile(folder + "/views/9.sqlite", "this is not a database at all, just text......");
  EXPECT_EQ(-1, Manager::GetViewDB(9, other));
  FileDBInterface store;
  // Store uuids that name no existing store are refused, one holding ".." included, and
  // GetFilePath gives an empty string for such a name.
  EXPECT_EQ(-1, Manager::GetFileDB("../../etc", store, false, ""));
  EXPECT_EQ(-1, Manager::GetFileDB(std::string(32, 'a'), store, false, ""));
  EXPECT_EQ("", Manager::GetFilePath("../x", 1));
  Manager::Destroy(true);
  // After Destroy, Initialize refuses a folder that does not exist and one whose repository
  // database holds only an unrelated table.
  EXPECT_EQ(-1, Manager::Initialize(root.Path("nowhere")));
  const std::string foreign = root.Path("foreign");
  ASSERT_EQ(0, mkdir(foreign.c_str(), 0755));
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 " + foreign + "/repo.sqlite 'CREATE TABLE t(x);'"));
  EXPECT_EQ(-1, Manager::Initialize(foreign));
}

TEST_F(VersionDbTest, StoreHandlesShareOneCheckedConnectionUntilDestroy) {
  FileDBInterface first, second;
  ASSERT_EQ(0, Manager::GetFileDB(view.StoreUuid(), first, false, ""));
  uint64_t file = 0, content = 0;
  ASSERT_EQ(0, first.NewFile(&file));
  ASSERT_EQ(0, first.AddContent(file, "", &content));
  // The first handle is returned before the second is taken, and the second still sees the content
  // the first added.
  first.Return();
  ASSERT_EQ(0, Manager::GetFileDB(view.StoreUuid(), second, false, ""));
  std::string basis;
  std::vector<std::string> patches;
  EXPECT_EQ(0, second.GetPatchFiles(content, &basis, &patches));
  second.Return();
  // After Destroy the store is checked again when next opened.
  Manager::Destroy(true);
  const std::string store_file = folder + "/stores/" + view.StoreUuid() + "/store.sqlite";
  (void)unlink((store_file + "-wal").c_str());  // gone with the last connection, or never there
  (void)unlink((store_file + "-shm").c_str());
  // Initialize still succeeds with the store overwritten by text, and only opening that store
  // fails.
  WriteFile(store_file, "this is not a database at all, just text......");
  ASSERT_EQ(0, Manager::Initialize(folder));
  EXPECT_EQ(-1, Manager::GetFileDB(view.StoreUuid(), second, false, ""));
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
  ASSERT_EQ(0, testing_util::RunCommand("sqlite3 " + folder + "/log.sqlite 'SELECT event_type, username, vals, paths FROM log;'", &out));
  // Values and paths are stored as JSON arrays in the vals and paths columns.
  EXPECT_EQ("4|bob|[\"42\",\"0\"]|[\"/a.txt\"]\n", out);
  LogManager::Destroy();
  // Once LogManager::Destroy has run, inserting fails with -1.
  EXPECT_EQ(-1, LogManager::InsertLog(log));
}

}  // namespace
}  // namespace db
