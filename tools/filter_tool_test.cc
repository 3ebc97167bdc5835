// End-to-end runs of `vesk filter`.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/sandbox.h"

namespace {

using testing_util::ReadFile;
using testing_util::RunCommand;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

class FilterToolTest : public ::testing::Test {
 protected:
  // Runs vesk with `args`; standard output in `*out`, standard error in m_err.
  int Vesk(const std::string& args, std::string* out) {
    // The file is overwritten on each call, so m_err reflects only the latest run.
    std::string err_path = root.Path("stderr.txt");
    int rc = RunCommand(std::string(TESSARINE_BIN_DIR) + "/vesk " + args + " 2>" + err_path, out);
    m_err = ReadFile(err_path);
    return rc;
  }
  std::string Config(const std::string& text) {
    std::string path = root.Path("filter.conf");
    WriteFile(path, text);
    return path;
  }
  SandboxRoot root;
  std::string m_err;
};

TEST_F(FilterToolTest, CheckPrintsOneLinePerQuery) {
  // The version is 1.1, so the unknown future_key only warns and the check still succeeds.
  std::string conf = Config(
      "[Version]\nmajor = 1\nminor = 1\n"
      "[Common]\nblack_name = \".DS_Store\"\nblack_dir_prefix = \"/vol/skip\"\nfuture_key = 1\n"
      "[File]\nblack_ext = \"tmp\"\nmax_size = 100\n");
  std::string out;
  // Each query yields one output line, in the order the queries were given.
  ASSERT_EQ(0, Vesk("filter check " + conf +
                        " --file /a/x.tmp --file /a/x.txt --dir /a/.ds_store/b --dir /vol/skip/c"
                        " --file rel/x --size 100 --size 101 --file '/a/say \"hi\".txt'",
                    &out));
  // ".ds_store" matches black_name ".DS_Store", so that match ignores case. The relative path gets
  // -1 with null section and rule. Size 100 passes and 101 fails, so max_size is inclusive. Quotes
  // in a path come back JSON-escaped.
  EXPECT_EQ(
      "{\"query\":\"file\",\"path\":\"/a/x.tmp\",\"code\":-518,\"section\":\"File\",\"rule\":\"black_ext\"}\n"
      "{\"query\":\"file\",\"path\":\"/a/x.txt\",\"code\":0,\"section\":null,\"rule\":null}\n"
      "{\"query\":\"dir\",\"path\":\"/a/.ds_store/b\",\"code\":-261,\"section\":\"Common\",\"rule\":\"black_name\"}\n"
      "{\"query\":\"dir\",\"path\":\"/vol/skip/c\",\"code\":-264,\"section\":\"Common\",\"rule\":"
      "\"black_dir_prefix\"}\n"
      "{\"query\":\"file\",\"path\":\"rel/x\",\"code\":-1,\"section\":null,\"rule\":null}\n"
      "{\"query\":\"size\",\"size\":100,\"code\":0,\"section\":null,\"rule\":null}\n"
      "{\"query\":\"size\",\"size\":101,\"code\":-523,\"section\":\"File\",\"rule\":\"max_size\"}\n"
      "{\"query\":\"file\",\"path\":\"/a/say \\\"hi\\\".txt\",\"code\":0,\"section\":null,\"rule\":null}\n",
      out);
  // The warning is the only text on standard error; the status is still 0.
  EXPECT_EQ("warning: unknown key (future_key)\n", m_err);
}

TEST_F(FilterToolTest, ParseErrorsAreReportedAsTheParserReportsThem) {
  // Two values with no comma between them.
  std::string conf = Config("[File]\nblack_name = \"a\" \"b\"\n");
  std::string out;
  // A parse error gives status 1 and nothing on standard output.
  EXPECT_EQ(1, Vesk("filter check " + conf + " --file /a", &out));
  EXPECT_EQ("", out);
  EXPECT_EQ("parser: VALUE_SET_MISSING_SEPARATER at line 2\n", m_err);
}

TEST_F(FilterToolTest, LoadFailuresSayWhy) {
  std::string out;
  // A missing file is a load failure (status 1), not a usage error.
  EXPECT_EQ(1, Vesk("filter show " + root.Path("absent.conf"), &out));
  EXPECT_NE(std::string::npos, m_err.find("cannot open")) << m_err;
  // Without a [Version] section the same unknown key is fatal, unlike in the 1.1 file of the first
  // test.
  std::string conf = Config("[Common]\nfuture_key = 1\n");
  EXPECT_EQ(1, Vesk("filter show " + conf, &out));
  EXPECT_NE(std::string::npos, m_err.find("older than version 1.1")) << m_err;
  EXPECT_EQ("", out);
}

TEST_F(FilterToolTest, ShowWritesTheWriterForm) {
  // black_path_prefix_selective_sync is read here, but show writes it as black_dir_prefix with "@"
  // escaped.
  std::string conf = Config(
      "[Common]\nblack_path_prefix_selective_sync = \"/v/a@b\"\n"
      "[File]\nblack_name = \"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\"\n");
  std::string out;
  ASSERT_EQ(0, Vesk("filter show " + conf, &out));
  // Absent values print as 0, empty sections are still listed, and the value list breaks after
  // five entries.
  EXPECT_EQ(
      "[Version]\nmajor = 0\nminor = 0\n\n"
      "[Common]\nblack_dir_prefix = \"/v/a\\x40b\"\nmax_length = 0\nmax_path = 0\n\n"
      "[File]\nblack_name = \"1\", \"2\", \"3\", \"4\", \"5\", \n\"6\", \"7\"\nmax_size = 0\n\n"
      "[Directory]\n\n[EA]\n\n",
      out);
}

// 3000 at signs read fine but take 12000 characters escaped, more than one
// line of the parser: show refuses rather than cut the value.
TEST_F(FilterToolTest, ShowRefusesAValueItCouldNotWriteWhole) {
  // 3000 "@" characters, each escaped to four on output.
  std::string conf = Config("[File]\nblack_name = \"" + std::string(3000, '@') + "\"\n");
  std::string out;
  EXPECT_EQ(1, Vesk("filter show " + conf, &out));
  EXPECT_EQ("", out);
  // The message names both the key and its section.
  EXPECT_NE(std::string::npos, m_err.find("cannot write")) << m_err;
  EXPECT_NE(std::string::npos, m_err.find("black_name in [File]")) << m_err;
}

TEST_F(FilterToolTest, HelpAndBadArguments) {
  std::string out;
  // Help goes to standard output with status 0.
  EXPECT_EQ(0, Vesk("filter --help", &out));
  EXPECT_NE(std::string::npos, out.find("vesk filter check CONFIG"));
  struct Case { const char* args; };
  // Each case is a command-line error: no action, an unknown action, a missing CONFIG, an option
  // without its value, a negative size and an unknown option.
  const Case cases[] = {{"filter"}, {"filter frobnicate"}, {"filter check"}, {"filter show"},
                        {"filter check x --file"}, {"filter check x --size -1"}, {"filter check x --bogus y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // All of them give status 2 and a "vesk filter: " prefix.
    EXPECT_EQ(2, Vesk(c.args, &out));
    EXPECT_NE(std::string::npos, m_err.find("vesk filter: ")) << m_err;
  }
}

}  // namespace
