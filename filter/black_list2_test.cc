/*
 * Tests BlackList2 only through its public calls: each test writes configuration text into a
 * sandbox directory, loads it and checks the codes the queries return. The cases cover a load
 * replacing the old rules, a failed load emptying the object, a save and reload round trip, copies
 * and assignment staying independent, queries running while another thread reloads, and the
 * default object being a single object.
 */
#include "filter/black_list2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/testing/sandbox.h"
#include "filter/filter_edit.h"
#include "filter/filter_writer.h"
#include "filter/testing/filter_text.h"

namespace filter {
namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

class BlackList2Test : public ::testing::Test {
 protected:
  // Returns the full sandbox path of the written file, so the result can be passed straight to
  // LoadFromFile.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = root.Path(name);
    WriteFile(path, text);
    return path;
  }
  SandboxRoot root;
};

TEST_F(BlackList2Test, EmptyObjectAllowsEverything) {
  BlackList2 list;
  EXPECT_EQ(kAllowed, list.IsFileBlacklisted("/a/b.tmp"));
  EXPECT_EQ(kAllowed, list.IsDirBlacklisted("/a/@eaDir"));
  EXPECT_EQ(kAllowed, list.IsSizeBlacklisted(UINT64_MAX));
  EXPECT_EQ(kAllowed, list.IsPathLengthBlacklisted(UINT64_MAX));
}

TEST_F(BlackList2Test, LoadReplacesAndAFailedLoadEmpties) {
  BlackList2 list;
  ASSERT_EQ(0, list.LoadFromFile(Write("a.conf", "[File]\nblack_ext = \"tmp\"\nmax_size = 100\n")));
  EXPECT_EQ(kFileExt, list.IsFileBlacklisted("/x.tmp"));
  // With max_size = 100, a size of 101 is blocked and 100 would pass, because the check allows
  // size <= limit.
  EXPECT_EQ(kFileMaxSize, list.IsSizeBlacklisted(101));
  // b.conf has no [File] section, so an allowed "/x.tmp" afterwards shows that the old extension
  // rule was dropped.
  ASSERT_EQ(0, list.LoadFromFile(Write("b.conf", "[Common]\nmax_path = 10\n")));
  EXPECT_EQ(kAllowed, list.IsFileBlacklisted("/x.tmp"));  // replaced, not added to
  EXPECT_EQ(kCommonMaxPath, list.IsPathLengthBlacklisted(11));

  struct Case { const char* name; std::string path; };
  // Each failure starts from a loaded "tmp" rule, so the kAllowed that follows shows the object
  // was emptied rather than left with its previous rules.
  const Case failures[] = {
      {"missing", root.Path("absent.conf")},
      {"syntax error", Write("c.conf", "[File]\nblack_ext = \"tmp\"\nmax_size = 1.\n")},
      {"unknown key before 1.1", Write("d.conf", "[File]\nblack_ext = \"tmp\"\nfuture = 1\n")},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, list.LoadFromFile(Write("e.conf", "[File]\nblack_ext = \"tmp\"\n")));
    // Whatever the failing load prints is captured and thrown away so that it stays out of the
    // test log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, list.LoadFromFile(c.path));
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(kAllowed, list.IsFileBlacklisted("/x.tmp"));
    // Empty and usable again: the record was initialised after the failure.
    FilterConfig* config = list.Lock();
    EXPECT_EQ(0, AddToFile(*config, kItemExt, "tmp"));
    list.Unlock();
    EXPECT_EQ(kFileExt, list.IsFileBlacklisted("/x.tmp"));
  }
}

TEST_F(BlackList2Test, SaveWritesWhatLoadReads) {
  BlackList2 list;
  // The record is edited directly while the mutex is held, and the expected text is taken before
  // Unlock so that it matches what SaveToFile writes.
  FilterConfig* config = list.Lock();
  ASSERT_EQ(0, AddToCommon(*config, kItemName, ".DS_Store"));
  ASSERT_EQ(0, AddToCommon(*config, kItemDirPrefix, "/vol/skip"));
  ASSERT_EQ(0, SetFilterLimit(*config, kLimitSize, 100));
  std::string expected = FilterText(*config);
  list.Unlock();
  std::string path = root.Path("saved.conf");
  ASSERT_EQ(0, list.SaveToFile(path));
  EXPECT_EQ(expected, ReadFile(path));
  // The parent directory does not exist, so the file cannot be opened and the save returns -1.
  EXPECT_EQ(-1, list.SaveToFile(root.Path("no/such/dir.conf")));

  BlackList2 loaded;
  ASSERT_EQ(0, loaded.LoadFromFile(path));
  // The upper-case name still matches ".DS_Store" because name rules ignore ASCII case.
  EXPECT_EQ(kCommonName, loaded.IsFileBlacklisted("/a/.DS_STORE"));
  EXPECT_EQ(kCommonDirPrefix, loaded.IsDirBlacklisted("/vol/skip/x"));
  EXPECT_EQ(kFileMaxSize, loaded.IsSizeBlacklisted(101));
}

TEST_F(BlackList2Test, CopiesAreIndependent) {
  BlackList2 original;
  ASSERT_EQ(0, original.LoadFromFile(Write("a.conf", "[File]\nblack_ext = \"tmp\"\n")));
  BlackList2 copy(original);
  EXPECT_EQ(kFileExt, copy.IsFileBlacklisted("/x.tmp"));
  original.Reset();
  EXPECT_EQ(kAllowed, original.IsFileBlacklisted("/x.tmp"));
  EXPECT_EQ(kFileExt, copy.IsFileBlacklisted("/x.tmp"));

  BlackList2 assigned;
  ASSERT_EQ(0, assigned.LoadFromFile(Write("b.conf", "[File]\nblack_name = \"n\"\n")));
  assigned = copy;
  EXPECT_EQ(kFileExt, assigned.IsFileBlacklisted("/x.tmp"));
  EXPECT_EQ(kAllowed, assigned.IsFileBlacklisted("/n"));  // replaced, not merged

  // Assignment to itself through a reference hits the early return in operator=, so the mutex is
  // never locked twice.
  BlackList2& self = assigned;
  assigned = self;
  EXPECT_EQ(kFileExt, assigned.IsFileBlacklisted("/x.tmp"));
}

TEST_F(BlackList2Test, ChecksRunAlongsideReloads) {
  std::string a = Write("a.conf", "[File]\nblack_ext = \"tmp\"\n");
  std::string b = Write("b.conf", "[File]\nblack_ext = \"bak\"\n");
  BlackList2 list;
  ASSERT_EQ(0, list.LoadFromFile(a));
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> readers;
  // Three readers query without pause while the main thread reloads. With i starting at 0 the
  // first load is b ("bak"), then a ("tmp"), alternating. Any answer other than kAllowed or
  // kFileExt counts as unexpected.
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        int tmp = list.IsFileBlacklisted("/d/x.tmp");
        int bak = list.IsFileBlacklisted("/d/x.bak");
        if ((tmp != kAllowed && tmp != kFileExt) || (bak != kAllowed && bak != kFileExt)) ++unexpected;
      }
    });
  }
  for (int i = 0; i < 300; ++i) ASSERT_EQ(0, list.LoadFromFile(i % 2 ? a : b));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(0, unexpected.load());
}

TEST_F(BlackList2Test, DefaultObjectIsOneObject) {
  // Both calls return the address of the same function-local static.
  EXPECT_EQ(&DefaultBlackList(), &DefaultBlackList());
  EXPECT_EQ(kAllowed, DefaultBlackList().IsFileBlacklisted("/a"));
}

}  // namespace
}  // namespace filter
