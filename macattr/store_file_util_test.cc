/*
 * Exercises the store-file helpers against real files in a sandbox. It covers directory creation,
 * renaming and copying an item together with its extended-attribute and resource-fork side files,
 * and side-file removal. Each test checks the return value and the separate `result` code, then
 * the files left on disk. It also checks two traces: the index journal entries, read back as
 * strings, and the log text collected by the fixture's LogCapture member.
 */
#include "macattr/store_file_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "macattr/ad_utility.h"
#include "macattr/file_converter.h"
#include "macattr/side_files.h"
#include "macattr/testing/test_support.h"
#include "platform/index_journal.h"

namespace {

using macattr_test::LogCapture;
using testing::HasSubstr;
using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// The announcements made so far, one "call path kind flags" string each.
std::vector<std::string> Journal() {
  // Several tests expect an empty list before anything was announced, so this read must succeed
  // and give no entries in that case.
  std::vector<IndexJournalEntry> entries;
  EXPECT_EQ(0, ReadIndexJournal(&entries));
  std::vector<std::string> out;
  for (const IndexJournalEntry& e : entries) {
    // Flattening each entry to one string lets a whole sequence, order included, be compared with
    // a single EXPECT_EQ.
    out.push_back(e.call + " " + e.path + " " + std::to_string(e.kind) + " " + std::to_string(e.flags));
  }
  return out;
}

// One announced item yields two entries in this order: the first call with `kind` and flags 0,
// then the second call with kind 0 and `flags`.
std::vector<std::string> Added(const std::string& path, int kind, int flags) {
  return {"QLIBOrvaIndexAddEx " + path + " " + std::to_string(kind) + " 0", "QLIBORVAtify " + path + " 0 " +
                                                                               std::to_string(flags)};
}

// Joins expected sequences so that an expectation covering several items keeps the order in which
// those items are announced.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class StoreFileUtilTest : public ::testing::Test {
 protected:
  // An item with both side files.
  void MakeItemWithSideFiles(const std::string& item) {
    // Builds an AppleDouble file in ad.tmp holding attribute user.k with the one-byte value "v"
    // and the two-byte resource fork "RF". It then converts that file into side files of `item`,
    // so both side files exist afterwards.
    WriteFile(item, "content of " + item);
    MacAttribute m;
    ExtendedAttribute a("user.k");
    ASSERT_EQ(0, a.SetValue("v", 1));
    ASSERT_EQ(0, m.AddOrReplace(a));
    ASSERT_EQ(0, m.resource_fork().Set("RF", 2));
    ASSERT_EQ(0, AppleDoubleConverter().WriteAppleDouble(root.Path("ad.tmp"), m));
    ASSERT_EQ(0, Mac2OrvaEAConvert(root.Path("ad.tmp"), item));
  }

  // Must stay declared before `log`, because members are built in declaration order and LogCapture
  // takes this sandbox to place its capture file.
  SandboxRoot root;
  LogCapture log{root};
};

TEST_F(StoreFileUtilTest, CreateDirectoryMakesEachMissingLevelWithItsOwner) {
  const std::string base = root.Path("v");
  ASSERT_EQ(0, mkdir(base.c_str(), 0777));
  // Preset to 99 so the check below shows that `result` was actually written.
  int result = 99;
  ASSERT_EQ(0, CreateDirectory(&result, base + "/a/b/c", 1234, 5678, true));
  EXPECT_EQ(0, result);
  for (const char* level : {"/a", "/a/b", "/a/b/c"}) {
    SCOPED_TRACE(level);
    struct stat st;
    ASSERT_EQ(0, stat((base + level).c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Owner and group can only be set with root privileges, so they are checked only when the test
    // runs as root.
    if (geteuid() == 0) {
      EXPECT_EQ(1234u, st.st_uid);
      EXPECT_EQ(5678u, st.st_gid);
    }
  }
  // Each missing level is announced, parent first, with two entries per level, and all of them
  // carry kind 1 and flags 64.
  EXPECT_EQ(Concat({Added(base + "/a", 1, 64), Added(base + "/a/b", 1, 64), Added(base + "/a/b/c", 1, 64)}), Journal());

  // The whole path present: nothing happens.
  result = 99;
  ASSERT_EQ(0, CreateDirectory(&result, base + "/a/b/c", 0, 0, true));
  EXPECT_EQ(0, result);
  // Still the six entries from the three levels above, so an existing path is neither recreated
  // nor announced.
  EXPECT_EQ(6u, Journal().size());

  // Without notify nothing is announced; a trailing "/" is accepted.
  ASSERT_EQ(0, CreateDirectory(&result, base + "/q/", 0, 0, false));
  EXPECT_TRUE(Exists(base + "/q"));
  EXPECT_EQ(6u, Journal().size());
}

TEST_F(StoreFileUtilTest, CreateDirectoryBelowABase) {
  const std::string base = root.Path("v/s");
  ASSERT_EQ(0, mkdir(root.Path("v").c_str(), 0777));
  ASSERT_EQ(0, mkdir(base.c_str(), 0777));
  int result = 99;
  // With the base overload, only the levels below `base` (a and a/b) are created and announced.
  ASSERT_EQ(0, CreateDirectory(&result, base, base + "/a/b", 0, 0, true));
  EXPECT_EQ(0, result);
  EXPECT_TRUE(Exists(base + "/a/b"));
  EXPECT_EQ(Concat({Added(base + "/a", 1, 64), Added(base + "/a/b", 1, 64)}), Journal());
}

TEST_F(StoreFileUtilTest, CreateDirectoryStopsAtTheFirstFailure) {
  WriteFile(root.Path("file"), "in the way");
  // `failing` is the level the error log must name. With a regular file at root/file, the first
  // level that cannot be made is file/a. An empty path fails naming ''.
  struct Case { const char* name; std::string path; std::string failing; };
  const Case cases[] = {
      {"a file in the way", root.Path("file/a/b"), root.Path("file/a")},
      {"empty path", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = 99;
    EXPECT_EQ(-1, CreateDirectory(&result, c.path, 0, 0, true));
    EXPECT_EQ(-1, result);
    EXPECT_THAT(log.Text(), HasSubstr("): CreateDirecotry: fail to create '" + c.failing + "'. "));
  }
  EXPECT_THAT(log.Text(), HasSubstr("[ERROR] store-file-util("));
  // Failures add nothing to the journal even though notify was on.
  EXPECT_TRUE(Journal().empty());
}

TEST_F(StoreFileUtilTest, RenameMovesTheItemAndItsSideFilesQuietly) {
  ASSERT_EQ(0, mkdir(root.Path("to").c_str(), 0777));
  const std::string from = root.Path("a"), to = root.Path("to/b");
  MakeItemWithSideFiles(from);
  // Side-file contents are read before the rename so the moved copies can be compared byte for
  // byte.
  const std::string ea = ReadFile(SideFilesOf(from).ea_stream);
  const std::string rf = ReadFile(SideFilesOf(from).resource_fork);
  int result = 99;
  ASSERT_EQ(0, FSRenameWithEA(&result, from, to, true));
  EXPECT_EQ(0, result);
  EXPECT_FALSE(Exists(from));
  EXPECT_EQ("content of " + from, ReadFile(to));
  EXPECT_EQ(ea, ReadFile(SideFilesOf(to).ea_stream));
  EXPECT_EQ(rf, ReadFile(SideFilesOf(to).resource_fork));
  EXPECT_FALSE(Exists(SideFilesOf(from).ea_stream));
  // Even with notify true, a successful rename records no announcement.
  EXPECT_TRUE(Journal().empty());
  EXPECT_THAT(log.Text(), HasSubstr("): FSRenameWithEA: rename " + from + " -> " + to + "\n"));
  EXPECT_THAT(log.Text(), HasSubstr("[INFO] store-file-util("));
}

TEST_F(StoreFileUtilTest, ANameTooLongGivesMinusThreeAndIsAnnounced) {
  const std::string from = root.Path("a");
  MakeItemWithSideFiles(from);
  // 300 bytes is longer than the usual 255-byte limit for one path component, so the rename fails
  // with -3 in `result` and the source stays in place.
  const std::string to = root.Path(std::string(300, 'n'));
  for (bool notify : {false, true}) {
    SCOPED_TRACE(notify);
    std::remove(root.Path("var/log/orva-index.journal").c_str());  // start each round with no announcements
    int result = 99;
    EXPECT_EQ(-1, FSRenameWithEA(&result, from, to, notify));
    EXPECT_EQ(-3, result);
    EXPECT_TRUE(Exists(from));
    const auto failed = Concat({Added(from, 2, 128), Added(to, 2, 128)});
    // With notify on, `to` is first announced with kind 1 and flags 64. In both rounds, the
    // failure is then announced for source and destination with kind 2 and flags 128.
    EXPECT_EQ(notify ? Concat({Added(to, 1, 64), failed}) : failed, Journal());
  }
  int result = 99;
  EXPECT_EQ(-1, FSRenameWithEA(&result, root.Path("missing"), root.Path("b"), false));
  EXPECT_EQ(-1, result);
  EXPECT_THAT(log.Text(), HasSubstr("): rename '" + root.Path("missing") + "' -> '" + root.Path("b") + "' fail: "));
}

TEST_F(StoreFileUtilTest, CopyTakesTheSideFilesAlongAndIsAnnounced) {
  const std::string from = root.Path("a"), to = root.Path("out/b");
  MakeItemWithSideFiles(from);
  ASSERT_EQ(0, mkdir(root.Path("out").c_str(), 0777));
  int result = 99;
  ASSERT_EQ(0, FSCopyWithEA(&result, from, to));
  EXPECT_EQ(0, result);
  EXPECT_EQ(ReadFile(from), ReadFile(to));
  EXPECT_EQ(ReadFile(SideFilesOf(from).ea_stream), ReadFile(SideFilesOf(to).ea_stream));
  EXPECT_EQ(ReadFile(SideFilesOf(from).resource_fork), ReadFile(SideFilesOf(to).resource_fork));
  EXPECT_TRUE(Exists(from));
  // A successful copy announces only the destination, with kind 1 and flags 64.
  EXPECT_EQ(Added(to, 1, 64), Journal());
  EXPECT_THAT(log.Text(), HasSubstr("): FSCopyWithEA: copy file " + from + " -> " + to + ", copy ea: 1, copy rfork: 1\n"));
}

TEST_F(StoreFileUtilTest, CopyWithoutSideFilesMakesNoEADirectory) {
  WriteFile(root.Path("plain"), "x");
  ASSERT_EQ(0, mkdir(root.Path("out").c_str(), 0777));
  int result = 99;
  ASSERT_EQ(0, FSCopyWithEA(&result, root.Path("plain"), root.Path("out/plain")));
  EXPECT_EQ("x", ReadFile(root.Path("out/plain")));
  // With no side files on the source, the side-file folder must not appear beside the destination.
  EXPECT_FALSE(Exists(root.Path("out/@eaDir")));
}

TEST_F(StoreFileUtilTest, AFailedCopyLeavesNothingAndIsAnnounced) {
  int result = 99;
  EXPECT_EQ(-1, FSCopyWithEA(&result, root.Path("missing"), root.Path("b")));
  EXPECT_EQ(-1, result);
  EXPECT_FALSE(Exists(root.Path("b")));
  // Even though nothing was created, the failed copy still announces the destination, with kind 2
  // and flags 128.
  EXPECT_EQ(Added(root.Path("b"), 2, 128), Journal());
  EXPECT_THAT(log.Text(), HasSubstr("): FSCopyWithEA: copy file failed (" + root.Path("missing") + " -> " +
                                    root.Path("b") + ")\n"));
}

TEST_F(StoreFileUtilTest, ACopyThatCannotReadItsSourceLeavesTheDestinationAlone) {
  const std::string item = root.Path("dst");
  MakeItemWithSideFiles(item);
  const std::string ea = ReadFile(SideFilesOf(item).ea_stream);
  ASSERT_EQ(0, mkdir(root.Path("folder").c_str(), 0755));
  // A missing source and a directory source must both fail without touching the existing item or
  // its side files.
  for (const char* source : {"missing", "folder"}) {
    SCOPED_TRACE(source);
    int result = 99;
    EXPECT_EQ(-1, FSCopyWithEA(&result, root.Path(source), item));
    EXPECT_EQ(-1, result);
    EXPECT_EQ("content of " + item, ReadFile(item));
    EXPECT_EQ(ea, ReadFile(SideFilesOf(item).ea_stream));
    EXPECT_TRUE(Exists(SideFilesOf(item).resource_fork));
  }
}

TEST_F(StoreFileUtilTest, AReplacedItemLosesItsOldSideFiles) {
  // Copying or renaming a plain file over an item that has side files must delete those side files
  // rather than leave them attached to the new content.
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "rename" : "copy");
    const std::string item = root.Path("dst");
    MakeItemWithSideFiles(item);
    WriteFile(root.Path("plain"), "plain");
    int result = 99;
    if (rename) {
      EXPECT_EQ(0, FSRenameWithEA(&result, root.Path("plain"), item, false));
    } else {
      EXPECT_EQ(0, FSCopyWithEA(&result, root.Path("plain"), item));
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ("plain", ReadFile(item));
    EXPECT_FALSE(Exists(SideFilesOf(item).ea_stream));
    EXPECT_FALSE(Exists(SideFilesOf(item).resource_fork));
  }
}

TEST_F(StoreFileUtilTest, CopyOntoItselfKeepsTheContent) {
  const std::string item = root.Path("a");
  MakeItemWithSideFiles(item);
  ASSERT_EQ(0, link(item.c_str(), root.Path("hard").c_str()));
  // Copying onto the same path, or onto a hard link to it, must keep the content. A copy that
  // truncated the destination first would empty the source here.
  for (const std::string& destination : {item, root.Path("hard")}) {
    SCOPED_TRACE(destination);
    int result = 99;
    EXPECT_EQ(0, FSCopyWithEA(&result, item, destination));
    EXPECT_EQ(0, result);
    EXPECT_EQ("content of " + item, ReadFile(item));
    EXPECT_TRUE(Exists(SideFilesOf(item).ea_stream));
  }
}

TEST_F(StoreFileUtilTest, ACopyOutOfSpaceGivesMinusTwo) {
  testing_util::ScopedTmpfs tmpfs(64 * 1024);
  // Mounting a 64 KiB tmpfs needs root, so otherwise the test is skipped.
  if (!tmpfs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string from = root.Path("big");
  MakeItemWithSideFiles(from);
  WriteFile(from, testing_util::RandomBytes(256 * 1024, 1));
  const std::string to = tmpfs.path() + "/big";
  int result = 99;
  EXPECT_EQ(-1, FSCopyWithEA(&result, from, to));
  // A 256 KiB item cannot fit, giving -2 in `result`, and no partial destination may remain.
  EXPECT_EQ(-2, result);
  EXPECT_FALSE(Exists(to));

  // Out of space while copying a side file: the item fits, its fork does not.
  WriteFile(from, "small");
  MacAttribute m;
  const std::string fork = testing_util::RandomBytes(256 * 1024, 2);
  ASSERT_EQ(0, m.resource_fork().Set(fork.data(), fork.size()));
  // The small item fits but its 256 KiB fork does not, and the whole copy must still fail with -2
  // and remove the item and both side files.
  ASSERT_EQ(0, AppleDoubleConverter().WriteResourceForkFile(SideFilesOf(from).resource_fork, m));
  result = 99;
  EXPECT_EQ(-1, FSCopyWithEA(&result, from, to));
  EXPECT_EQ(-2, result);
  EXPECT_FALSE(Exists(to));
  EXPECT_FALSE(Exists(SideFilesOf(to).ea_stream));
  EXPECT_FALSE(Exists(SideFilesOf(to).resource_fork));
}

TEST_F(StoreFileUtilTest, RemoveEAUnlinksBothSideFiles) {
  const std::string item = root.Path("a");
  MakeItemWithSideFiles(item);
  int result = 99;
  // FSRemoveEA reports only through `result`, and the item itself must remain.
  FSRemoveEA(&result, item);
  EXPECT_EQ(0, result);
  EXPECT_FALSE(Exists(SideFilesOf(item).ea_stream));
  EXPECT_FALSE(Exists(SideFilesOf(item).resource_fork));
  EXPECT_TRUE(Exists(item));
  result = 99;
  FSRemoveEA(&result, item);  // nothing left to remove
  EXPECT_EQ(0, result);
}

}  // namespace
