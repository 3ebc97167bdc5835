/*
 * Tests the key-value file functions on real files in a sandbox folder. Reading is checked against
 * one file holding every line shape. Writing is checked by round trips and by exact file content,
 * and replacement by inode, mode, an earlier reader and the folder listing. The last test injects
 * ENOSPC and EIO into the write's file calls in turn and checks that either the old or the new
 * content remains.
 */
#include "fsutil/key_value_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/testing/sandbox.h"
#include "fsutil/fs_fault.h"
#include "fsutil/testing/fault_loop.h"

namespace {

using fsutil_testing::FaultRun;
using fsutil_testing::RunFaultLoop;
using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// Lists the entry names in `folder`, so a test can see that no temporary file is left beside the
// target.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(KeyValueFileTest, ReadsEveryAcceptedLineShape) {
  SandboxRoot root;
  const std::string path = root.Path("setting.conf");
  WriteFile(path,
            "# comment = not a setting\n"
            "\n"
            "   \n"
            "plain=value\n"
            "quoted=\"a value\"\n"
            "  spaced  =   \" kept inside \"  \n"
            "tabbed\t=\t42\n"
            "empty=\n"
            "emptyquoted=\"\"\n"
            "twice=first\n"
            "no separator here\n"
            "twice=second\n"
            "crlf=yes\r\n"
            "inner=\"say \"hi\"\"\n"
            "hash=a#b\n"
            "last=no newline");
  // `want` is the expected return; `value` is checked only when `want` is 1.
  struct Case { const char* key; int want; const char* value; };
  // `spaced` keeps its inner blanks because the quotes protect them. `inner` loses only its outer
  // quote pair. `hash` keeps '#' since only a leading '#' makes a comment. `plai` shows that keys
  // match whole, not by prefix.
  const Case cases[] = {
      {"plain", 1, "value"},     {"quoted", 1, "a value"},     {"spaced", 1, " kept inside "},
      {"tabbed", 1, "42"},       {"empty", 1, ""},             {"emptyquoted", 1, ""},
      {"twice", 1, "second"},    {"crlf", 1, "yes"},           {"inner", 1, "say \"hi\""},
      {"hash", 1, "a#b"},        {"last", 1, "no newline"},    {"# comment", 0, ""},
      {"missing", 0, ""},        {"no separator here", 0, ""}, {"plai", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The "untouched" seed shows that a 0 result leaves the output alone.
    std::string value = "untouched";
    EXPECT_EQ(c.want, KeyValueFileGet(path, c.key, &value));
    EXPECT_EQ(c.want ? c.value : "untouched", value);
  }
}

TEST(KeyValueFileTest, MissingAndUnreadableFiles) {
  SandboxRoot root;
  std::string value = "untouched";
  EXPECT_EQ(0, KeyValueFileGet(root.Path("missing.conf"), "k", &value));
  EXPECT_EQ(-1, KeyValueFileGet(root.root(), "k", &value));  // a folder reads with EISDIR
  // Neither failure writes the output.
  EXPECT_EQ("untouched", value);
}

TEST(KeyValueFileTest, WritesRoundTripAndKeepOtherLines) {
  SandboxRoot root;
  const std::string path = root.Path("setting.conf");
  ASSERT_EQ(0, KeyValueFileSet(path, "vesk_port", "6690"));
  // A missing file is created holding only the new, quoted line.
  EXPECT_EQ("vesk_port=\"6690\"\n", ReadFile(path));

  WriteFile(path, "# ports\nvesk_port = 6690\nother=1\nvesk_port=7\nlast=x");
  ASSERT_EQ(0, KeyValueFileSet(path, "vesk_port", "7000"));
  ASSERT_EQ(0, KeyValueFileSet(path, "added", "new"));
  // The first vesk_port line is rewritten in place and the later duplicate dropped. `last=x` gains
  // its newline, and the new key goes to the end.
  EXPECT_EQ("# ports\nvesk_port=\"7000\"\nother=1\nlast=x\nadded=\"new\"\n", ReadFile(path));

  // Each value must read back unchanged: the written quotes keep " padded " from being trimmed,
  // and the reader strips exactly that outer pair, so values with inner quotes and the empty value
  // survive.
  const char* values[] = {"", " padded ", "with \"quotes\"", "a=b", "#not a comment", "tab\there"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    ASSERT_EQ(0, KeyValueFileSet(path, "odd", v));
    std::string back;
    ASSERT_EQ(1, KeyValueFileGet(path, "odd", &back));
    EXPECT_EQ(v, back);
    // The neighbouring line must stay the same through every rewrite.
    ASSERT_EQ(1, KeyValueFileGet(path, "other", &back));
    EXPECT_EQ("1", back);
  }
}

TEST(KeyValueFileTest, RefusesKeysAndValuesThatWouldAddLines) {
  SandboxRoot root;
  const std::string path = root.Path("setting.conf");
  WriteFile(path, "a=1\n");
  struct Case { const char* name; std::string key; std::string value; };
  const Case cases[] = {
      {"line break in value", "a", "2\nadmin=yes"}, {"carriage return in value", "a", "2\r"},
      {"NUL in value", "a", std::string("2\0x", 3)}, {"empty key", "", "2"},
      {"separator in key", "a=b", "2"},              {"line break in key", "x\na", "2"},
      {"comment key", "#a", "2"},                    {"blank in key", "a b", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, KeyValueFileSet(path, c.key, c.value));
    // Validation runs before any read or write, so the file stays byte for byte as it was.
    EXPECT_EQ("a=1\n", ReadFile(path));
  }
}

TEST(KeyValueFileTest, ReplacesTheFileAtomically) {
  SandboxRoot root;
  const std::string folder = root.Path("etc");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string path = folder + "/setting.conf";
  WriteFile(path, "a=1\n");
  // A mode other than 0644 shows that the existing file's mode carries over to the replacement.
  ASSERT_EQ(0, chmod(path.c_str(), 0600));
  struct stat before;
  ASSERT_EQ(0, stat(path.c_str(), &before));
  FILE* reader = fopen(path.c_str(), "r");  // opened before the write
  ASSERT_NE(nullptr, reader);

  ASSERT_EQ(0, KeyValueFileSet(path, "a", "2"));
  struct stat after;
  ASSERT_EQ(0, stat(path.c_str(), &after));
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the name
  EXPECT_EQ(0600u, after.st_mode & 07777);
  char old_text[16] = {};
  // The early reader still holds the old inode, so it reads all 4 bytes of "a=1\n".
  EXPECT_EQ(4u, fread(old_text, 1, sizeof old_text, reader));
  EXPECT_STREQ("a=1\n", old_text);  // the old content is whole for its reader
  fclose(reader);
  EXPECT_EQ(std::vector<std::string>{"setting.conf"}, NamesIn(folder));  // no temporary left

  // A missing parent folder fails the write, and no folder is made for it.
  EXPECT_EQ(-1, KeyValueFileSet(root.Path("no/such/folder.conf"), "a", "1"));
  EXPECT_FALSE(Exists(root.Path("no")));
}

// Each file call of a write fails in turn: the result is -1 with the old
// file intact, or 0 with the new one, and no temporary file stays.
TEST(KeyValueFileTest, FaultAtEachCallKeepsTheOldFile) {
  SandboxRoot root;
  const std::string folder = root.Path("etc");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string path = folder + "/setting.conf";
  for (const int err : {ENOSPC, EIO}) {
    int rc = 0;
    const int64_t points = RunFaultLoop(
        FsCall::kAny, err, [&] { WriteFile(path, "a=\"1\"\nb=\"2\"\n"); },
        [&] { rc = KeyValueFileSet(path, "a", "3"); },
        [&](const FaultRun& run) {
          // A fault in the final fsync of the folder comes after the new file is in place.
          if (rc == 0) {
            EXPECT_TRUE(!run.fired || run.fired_kind == FsCall::kSync);
          }
          // The content is exactly the old text or exactly the new text, never a mix.
          EXPECT_EQ(rc == 0 ? "a=\"3\"\nb=\"2\"\n" : "a=\"1\"\nb=\"2\"\n", ReadFile(path));
          EXPECT_EQ(std::vector<std::string>{"setting.conf"}, NamesIn(folder));
        });
    // The loop must report more than five fault points for each errno.
    EXPECT_GT(points, 5);
    std::printf("KeyValueFileSet fault points (errno %d): %lld\n", err, static_cast<long long>(points));
  }
}

}  // namespace
