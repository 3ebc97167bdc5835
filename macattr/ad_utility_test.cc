/*
 * Tests the side-file conversions inside a sandbox folder whose logging is captured. Each test
 * writes its input AppleDouble file with an unfiltered converter and then runs the functions under
 * test. It reads the resulting side files or AppleDouble file back, again unfiltered, so any names
 * the functions drop by filtering show up in the results. Side files sit in "@eaDir" next to their
 * item, at the paths SideFilesOf gives, and log messages are matched by substring on the captured
 * text.
 */
#include "macattr/ad_utility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "macattr/file_converter.h"
#include "macattr/side_files.h"
#include "macattr/testing/test_support.h"

namespace {

using macattr_test::Be16;
using macattr_test::Be32;
using macattr_test::LogCapture;
using macattr_test::Zeros;
using testing::HasSubstr;
using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// Thirty-two bytes in all: eight characters followed by 24 zero bytes. The round trip test
// compares exactly 32 bytes of finder info against this.
const std::string kFinfo = std::string("TEXTttxt") + Zeros(24);

// Builds the exact bytes of a side file that holds no attributes and no fork. Its size is 8 + 16
// (filler) + 2 + 24 + 32 (finder info) = 82 bytes when `filler` is 16 characters and `finfo` is 32
// bytes. With `fork_length` 0 nothing follows, so the result can be compared with the whole file.
std::string Header(const char* filler, uint32_t fork_length, const std::string& finfo) {
  return Be32(0x00051607) + Be32(0x00020000) + filler + Be16(2) + Be32(9) + Be32(50) + Be32(32) + Be32(2) +
         Be32(82) + Be32(fork_length) + finfo;
}

// A failed SetValue is only an EXPECT failure, because gtest's ASSERT macros cannot be used in a
// function that returns a value.
ExtendedAttribute Attr(const std::string& name, const std::string& value) {
  ExtendedAttribute a(name);
  EXPECT_EQ(0, a.SetValue(value.data(), value.size()));
  return a;
}

class AdUtilityTest : public ::testing::Test {
 protected:
  // An item with content and an AppleDouble file written without any filter.
  void WriteAppleDouble(const std::string& path, const std::vector<ExtendedAttribute>& attrs,
                        const std::string& fork, const std::string& finfo = kFinfo) {
    // An ASSERT failure in this void helper returns only from the helper, so the calling test
    // keeps running.
    MacAttribute m;
    ASSERT_EQ(0, m.finder_info().Set(finfo.data(), finfo.size()));
    for (const ExtendedAttribute& a : attrs) ASSERT_EQ(0, m.AddOrReplace(a));
    ASSERT_EQ(0, m.resource_fork().Set(fork.data(), fork.size()));
    AppleDoubleConverter raw;
    // KeepAllFilter lets filtered names reach the file, so the tests can see that the functions
    // under test drop them.
    raw.SetFilter(std::make_unique<KeepAllFilter>());
    ASSERT_EQ(0, raw.WriteAppleDouble(path, m));
  }
  // With `ea_only`, `path` is read as an EA side file and only the attribute list is filled;
  // otherwise it is read as a whole AppleDouble file.
  MacAttribute ReadRaw(const std::string& path, bool ea_only = false) {
    AppleDoubleConverter raw;
    raw.SetFilter(std::make_unique<KeepAllFilter>());
    MacAttribute m;
    if (ea_only) {
      EXPECT_EQ(0, raw.ReadEAStreamFile(path, &m.attributes()));
    } else {
      EXPECT_EQ(0, raw.ReadAppleDouble(path, &m));
    }
    return m;
  }
  // Keeps the stored order, so comparing against a vector also checks the order.
  static std::vector<std::string> Names(const MacAttribute& m) {
    std::vector<std::string> names;
    for (const ExtendedAttribute& a : m.attributes()) names.push_back(a.name());
    return names;
  }

  // `log` is built from `root`, so `root` must be declared first, because members are initialised
  // in declaration order.
  SandboxRoot root;
  LogCapture log{root};
};

TEST_F(AdUtilityTest, WithoutAttributesBothSideFilesAre82Bytes) {
  const std::string item = root.Path("a.txt");
  WriteFile(item, "content");
  WriteAppleDouble(root.Path("._a.txt"), {}, "");
  ASSERT_EQ(0, Mac2OrvaEAConvert(root.Path("._a.txt"), item));
  const SideFiles files = SideFilesOf(item);
  EXPECT_EQ(root.Path("@eaDir/a.txt@OrvaEAStream"), files.ea_stream);
  EXPECT_EQ(root.Path("@eaDir/a.txt@OrvaResource"), files.resource_fork);
  EXPECT_EQ(Header("Mac OS X        ", 0, Zeros(32)), ReadFile(files.ea_stream));
  // The finder info goes only to the resource side file; the EA side file carries zeros in its
  // place.
  EXPECT_EQ(Header("CORVANTA        ", 0, kFinfo), ReadFile(files.resource_fork));
}

// The fork "FORK BYTES" is dropped for a folder: its resource side file has fork length 0, but the
// attribute still arrives.
TEST_F(AdUtilityTest, AFolderGetsAnEmptyResourceFork) {
  const std::string folder = root.Path("dir");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  WriteAppleDouble(root.Path("._dir"), {Attr("user.tag", "red")}, "FORK BYTES");
  ASSERT_EQ(0, Mac2OrvaEAConvert(root.Path("._dir"), folder));
  const SideFiles files = SideFilesOf(folder);
  EXPECT_EQ(Header("CORVANTA        ", 0, kFinfo), ReadFile(files.resource_fork));
  EXPECT_EQ(std::vector<std::string>{"user.tag"}, Names(ReadRaw(files.ea_stream, true)));

  // Side files written by someone else with a fork still give none for a folder.
  MacAttribute with_fork;
  ASSERT_EQ(0, with_fork.resource_fork().Set("F", 1));
  // A default converter writes a fork into the folder's resource side file directly, bypassing
  // Mac2OrvaEAConvert.
  ASSERT_EQ(0, AppleDoubleConverter().WriteResourceForkFile(files.resource_fork, with_fork));
  ASSERT_EQ(0, Orva2MacEAConvert(folder, root.Path("back")));
  EXPECT_TRUE(ReadRaw(root.Path("back")).resource_fork().IsEmpty());
  // The 1 comes from "user.tag". HasMacAttr does not clear a folder's fork.
  EXPECT_EQ(1, HasMacAttr(folder));
}

TEST_F(AdUtilityTest, AnItemWithoutSideFilesGivesNoAppleDoubleFile) {
  const std::string item = root.Path("plain");
  WriteFile(item, "x");
  ASSERT_EQ(0, Orva2MacEAConvert(item, root.Path("._plain")));
  EXPECT_FALSE(Exists(root.Path("._plain")));
  EXPECT_THAT(log.Text(), HasSubstr("[DEBUG] ad-utility("));
  EXPECT_THAT(log.Text(), HasSubstr("): '" + item + "' does not have mac attribute\n"));
  EXPECT_EQ(0, HasMacAttr(item));

  // Empty side files, as a conversion of empty metadata leaves them, are no metadata either.
  WriteAppleDouble(root.Path("._empty"), {}, "", Zeros(32));
  ASSERT_EQ(0, Mac2OrvaEAConvert(root.Path("._empty"), item));
  ASSERT_EQ(0, Orva2MacEAConvert(item, root.Path("._plain")));
  EXPECT_FALSE(Exists(root.Path("._plain")));
  EXPECT_EQ(0, HasMacAttr(item));
}

TEST_F(AdUtilityTest, RoundTripKeepsEverythingButTheFilteredNames) {
  const std::string item = root.Path("doc");
  WriteFile(item, "content");
  WriteAppleDouble(root.Path("._doc"),
                   {Attr("com.apple.quarantine", "q"), Attr("user.first", "1"), Attr("com.apple.system.Security", "s"),
                    Attr("user.second", std::string(300, 'v')), Attr("com.apple.acl.text", "acl")},
                   "FORK");
  // The three "com.apple." names are dropped on the way in. The 300-byte value checks a value
  // longer than 255 bytes.
  ASSERT_EQ(0, Mac2OrvaEAConvert(root.Path("._doc"), item));
  const SideFiles files = SideFilesOf(item);
  EXPECT_EQ((std::vector<std::string>{"user.first", "user.second"}), Names(ReadRaw(files.ea_stream, true)));

  // A filtered name that found its way into the EA side file stays behind too.
  AppleDoubleConverter raw;
  raw.SetFilter(std::make_unique<KeepAllFilter>());
  AttributeList list = ReadRaw(files.ea_stream, true).attributes();
  // Inserted at index 1 with the unfiltered converter. Orva2MacEAConvert must drop it while
  // reading, and the order of the rest is kept.
  list.insert(list.begin() + 1, Attr("com.apple.system.x", "s"));
  ASSERT_EQ(0, raw.WriteEAStreamFile(files.ea_stream, list));

  ASSERT_EQ(0, Orva2MacEAConvert(item, root.Path("back")));
  const MacAttribute back = ReadRaw(root.Path("back"));
  EXPECT_EQ((std::vector<std::string>{"user.first", "user.second"}), Names(back));
  // Index 1 is "user.second" because the stored order is kept.
  EXPECT_EQ(std::string(300, 'v'), std::string(back.attributes()[1].value().begin(), back.attributes()[1].value().end()));
  EXPECT_EQ(kFinfo, std::string(reinterpret_cast<const char*>(back.finder_info().data()), 32));
  EXPECT_EQ("FORK", std::string(reinterpret_cast<const char*>(back.resource_fork().data()), 4));
  EXPECT_EQ(1, HasMacAttr(item));
}

TEST_F(AdUtilityTest, ShortForkIsAWarningShortValueAFailure) {
  const std::string item = root.Path("f");
  WriteFile(item, "x");
  WriteAppleDouble(root.Path("._f"), {Attr("user.a", "value")}, "FORKFORK");
  std::string bytes = ReadFile(root.Path("._f"));
  // Dropping the last 3 bytes cuts the 8-byte fork to 5 bytes. The fork sits at the end of the
  // file, so only the fork is short, and the conversion keeps "FORKF".
  WriteFile(root.Path("._short_fork"), bytes.substr(0, bytes.size() - 3));
  ASSERT_EQ(0, Mac2OrvaEAConvert(root.Path("._short_fork"), item));
  EXPECT_THAT(log.Text(), HasSubstr("): expect 8 bytes but only 5 bytes are available\n"));
  EXPECT_EQ("FORKF", std::string(reinterpret_cast<const char*>(ReadRaw(SideFilesOf(item).resource_fork).resource_fork().data()), 5));

  // Cut inside the value "value".
  const size_t value_at = bytes.find("value");
  // Keeps only "va" of the value. A short value fails the read, while a short fork does not.
  WriteFile(root.Path("._short_value"), bytes.substr(0, value_at + 2));
  EXPECT_EQ(-1, Mac2OrvaEAConvert(root.Path("._short_value"), item));
  EXPECT_THAT(log.Text(), HasSubstr("[ERROR] ad-utility("));
  EXPECT_THAT(log.Text(), HasSubstr("): failed to read mac attribute at '" + root.Path("._short_value") + "'"));
}

TEST_F(AdUtilityTest, FailuresAreReportedWithTheirPaths) {
  EXPECT_EQ(-1, Mac2OrvaEAConvert(root.Path("missing"), root.Path("item")));
  EXPECT_EQ(-1, Orva2MacEAConvert(root.Path("missing"), root.Path("back")));
  // Mac2OrvaEAConvert's failure on the missing AppleDouble file is logged differently. This line
  // matches Orva2MacEAConvert's access message, which puts quotes around the path.
  EXPECT_THAT(log.Text(), HasSubstr("): access('" + root.Path("missing") + "'): No such file or directory (2)\n"));
  EXPECT_EQ(0, HasMacAttr(root.Path("missing")));
  // HasMacAttr's access message has no quotes around the path.
  EXPECT_THAT(log.Text(), HasSubstr("): access(" + root.Path("missing") + "): No such file or directory (2)\n"));

  // A damaged EA side file fails the conversion back.
  const std::string item = root.Path("item");
  WriteFile(item, "x");
  // The EA directory is made by hand so the damaged side file can be written into it.
  ASSERT_EQ(0, mkdir(root.Path("@eaDir").c_str(), 0777));
  WriteFile(SideFilesOf(item).ea_stream, "short");
  EXPECT_EQ(-1, Orva2MacEAConvert(item, root.Path("back")));
  EXPECT_THAT(log.Text(), HasSubstr("): failed to read eastream at '" + SideFilesOf(item).ea_stream + "'\n"));
  // The unreadable side file makes HasMacAttr give 0, not -1.
  EXPECT_EQ(0, HasMacAttr(item));
  EXPECT_FALSE(Exists(root.Path("back")));

  // The side files cannot be written when the EA directory is a file.
  const std::string blocked = root.Path("sub/item");
  ASSERT_EQ(0, mkdir(root.Path("sub").c_str(), 0777));
  WriteFile(blocked, "x");
  // A plain file named "@eaDir" makes MakeEADir fail. Mac2OrvaEAConvert ignores that failure, so
  // the first error it reports is the resource fork write.
  WriteFile(root.Path("sub/@eaDir"), "in the way");
  WriteAppleDouble(root.Path("._item"), {}, "");
  EXPECT_EQ(-1, Mac2OrvaEAConvert(root.Path("._item"), blocked));
  EXPECT_THAT(log.Text(), HasSubstr("): failed to write resource fork to '" + SideFilesOf(blocked).resource_fork));
}

TEST_F(AdUtilityTest, CopyEACopiesWhatTheSourceHas) {
  const std::string a = root.Path("a"), b = root.Path("b");
  WriteFile(a, "x");
  WriteFile(b, "y");
  WriteAppleDouble(root.Path("._a"), {Attr("user.k", "v")}, "RF");
  ASSERT_EQ(0, Mac2OrvaEAConvert(root.Path("._a"), a));
  ASSERT_EQ(0, CopyEA(a, b));
  EXPECT_EQ(ReadFile(SideFilesOf(a).ea_stream), ReadFile(SideFilesOf(b).ea_stream));
  EXPECT_EQ(ReadFile(SideFilesOf(a).resource_fork), ReadFile(SideFilesOf(b).resource_fork));

  // A side file the source lacks stays at the destination.
  ASSERT_EQ(0, RemoveEA(a));
  EXPECT_FALSE(Exists(SideFilesOf(a).ea_stream));
  EXPECT_FALSE(Exists(SideFilesOf(a).resource_fork));
  // The source now has no side files, so nothing is copied and nothing is removed at `b`.
  ASSERT_EQ(0, CopyEA(a, b));
  EXPECT_TRUE(Exists(SideFilesOf(b).ea_stream));

  // Identical path text returns before the existence check, so the missing path is not an error
  // here.
  EXPECT_EQ(0, CopyEA(root.Path("missing"), root.Path("missing")));  // same text: nothing to do
  EXPECT_FALSE(Exists(root.Path("missing")));
  EXPECT_EQ(-1, CopyEA(root.Path("missing"), b));
}

TEST_F(AdUtilityTest, MakeEADirCreatesOneLevelOwnedByRoot) {
  const std::string item = root.Path("x/y");
  // Only the last level is created, so "x/@eaDir" fails while "x" is absent.
  EXPECT_EQ(-1, MakeEADir(item));  // x does not exist: one level only
  ASSERT_EQ(0, mkdir(root.Path("x").c_str(), 0777));
  EXPECT_EQ(0, MakeEADir(item));
  struct stat st;
  ASSERT_EQ(0, stat(root.Path("x/@eaDir").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The owner is checked only when the test runs as root.
  if (geteuid() == 0) {
    EXPECT_EQ(0u, st.st_uid);
  }
  // mkdir fails on the existing directory, so chown is not reached and -1 comes back.
  EXPECT_EQ(-1, MakeEADir(item));  // already there
}

}  // namespace
