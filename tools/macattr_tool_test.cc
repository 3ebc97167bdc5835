// End-to-end runs of `vesk macattr`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "common/testing/sandbox.h"

namespace {

using testing::HasSubstr;
using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::RunCommand;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// Fixtures are read from the source tree, not from the sandbox.
std::string Fixture(const char* name) {
  return testing_util::SourcePath(std::string("macattr/testdata/") + name);
}

// A parse failure marks the test failed but still returns the value, a null one, so later checks
// report their own mismatches.
Json::Value ParseLine(const std::string& line) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(line);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << line;
  return value;
}

class MacAttrToolTest : public ::testing::Test {
 protected:
  int Vesk(const std::string& args, std::string* out) {
    const std::string err_path = root.Path("stderr.txt");
    // Standard error goes to a file that is overwritten on each call, so m_err reflects only the
    // latest run.
    const int rc = RunCommand(std::string(TESSARINE_BIN_DIR) + "/vesk macattr " + args + " 2>" + err_path, out);
    m_err = ReadFile(err_path);
    return rc;
  }
  SandboxRoot root;
  std::string m_err;
};

TEST_F(MacAttrToolTest, ShowPrintsTheFileAsOneJsonLine) {
  std::string out;
  ASSERT_EQ(0, Vesk("show " + Fixture("samba_osx_adouble_w_xattr.bin"), &out));
  // Exactly one newline, so the whole result is a single line.
  EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
  const Json::Value v = ParseLine(out);
  // The filler is a fixed 16 characters, padded with spaces.
  EXPECT_EQ("Mac OS X        ", v["filler"].asString());
  EXPECT_EQ("54455354534c4f57000800000000000000000000000000000000000000000000", v["finder_info"].asString());
  ASSERT_EQ(2u, v["attributes"].size());
  EXPECT_EQ("com.apple.metadata:_kMDItemUserTags", v["attributes"][0]["name"].asString());
  // The size is the attribute's value length in bytes.
  EXPECT_EQ(91u, v["attributes"][0]["size"].asUInt());
  EXPECT_EQ("foo:bar", v["attributes"][1]["name"].asString());
  EXPECT_EQ("666f6f3a626172", v["attributes"][1]["name_hex"].asString());
  EXPECT_EQ(3u, v["attributes"][1]["size"].asUInt());
  // foo:bar is kept, while the quarantine attribute of the folder fixture below is not.
  EXPECT_TRUE(v["attributes"][1]["kept"].asBool());
  EXPECT_EQ(286u, v["resource_fork_size"].asUInt());

  ASSERT_EQ(0, Vesk("show " + Fixture("samba_osx_adouble_dir_w_xattr.bin"), &out));
  const Json::Value dir = ParseLine(out);
  ASSERT_EQ(1u, dir["attributes"].size());
  EXPECT_EQ("com.apple.quarantine", dir["attributes"][0]["name"].asString());
  EXPECT_FALSE(dir["attributes"][0]["kept"].asBool());
}

TEST_F(MacAttrToolTest, ToSideAndBack) {
  const std::string item = root.Path("f");
  WriteFile(item, "content");
  std::string out;
  // to-side writes side files into an "@eaDir" beside the item, named after the item with
  // "@OrvaEAStream" and "@OrvaResource".
  ASSERT_EQ(0, Vesk("to-side " + Fixture("calendarserver_props_f.bin") + " " + item, &out));
  EXPECT_TRUE(Exists(root.Path("@eaDir/f@OrvaEAStream")));
  // The resource side file is itself readable by show and carries its own filler.
  ASSERT_EQ(0, Vesk("show " + root.Path("@eaDir/f@OrvaResource"), &out));
  EXPECT_EQ("CORVANTA        ", ParseLine(out)["filler"].asString());

  const std::string back = root.Path("._f");
  // to-appledouble reports on standard output whether it wrote a file.
  ASSERT_EQ(0, Vesk("to-appledouble " + item + " " + back, &out));
  EXPECT_TRUE(ParseLine(out)["written"].asBool());
  EXPECT_EQ(ReadFile(Fixture("calendarserver_props_f.bin")), ReadFile(back));  // a compact file comes back as it was

  // No metadata: nothing written, an earlier file is left alone.
  const std::string plain = root.Path("plain");
  WriteFile(plain, "x");
  // An item with no side files gives written false.
  ASSERT_EQ(0, Vesk("to-appledouble " + plain + " " + back, &out));
  EXPECT_FALSE(ParseLine(out)["written"].asBool());
  // The earlier AppleDouble file is still byte-for-byte the fixture.
  EXPECT_EQ(ReadFile(Fixture("calendarserver_props_f.bin")), ReadFile(back));
}

TEST_F(MacAttrToolTest, BadInputIsOneLineOnStandardError) {
  WriteFile(root.Path("junk"), "not an AppleDouble file");
  struct Case { std::string args; int status; const char* text; };
  // Unreadable or unconvertible input gives status 1. Command-line errors give status 2.
  const Case cases[] = {
      {"show " + root.Path("junk"), 1, "cannot read"},
      {"show " + root.Path("missing"), 1, "cannot read"},
      {"to-side " + root.Path("junk") + " " + root.Path("junk"), 1, "cannot convert"},
      {"to-appledouble " + root.Path("missing") + " " + root.Path("out"), 1, "cannot convert"},
      {"show", 2, "show takes one FILE"},
      {"frobnicate", 2, "unknown subcommand"},
      {"", 2, "missing subcommand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(c.status, Vesk(c.args, &out));
    // A failure never writes to standard output.
    EXPECT_TRUE(out.empty());
    EXPECT_THAT(m_err, HasSubstr(c.text));
    // Exactly one line on standard error, whatever the cause.
    EXPECT_EQ(1, std::count(m_err.begin(), m_err.end(), '\n')) << m_err;
  }
  // The failed to-appledouble left no output file behind.
  EXPECT_FALSE(Exists(root.Path("out")));
}

TEST_F(MacAttrToolTest, HelpDescribesTheCommands) {
  std::string out;
  ASSERT_EQ(0, Vesk("--help", &out));
  // Help lists the subcommands with their arguments.
  EXPECT_THAT(out, HasSubstr("to-appledouble ITEM APPLEDOUBLE"));
}

}  // namespace
