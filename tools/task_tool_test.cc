// End-to-end runs of `vesk task`.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/testing/sandbox.h"

namespace {

using testing_util::RunCommand;
using testing_util::SandboxRoot;

// Builds a shell command for the built vesk binary; callers may append redirections to args.
std::string Vesk(const std::string& args) { return std::string(TESSARINE_BIN_DIR) + "/vesk task " + args; }

// Record round trip: show prints the data under "data", a record made without --data shows as {},
// and show or remove of a missing record exits 1.
TEST(TaskToolTest, CreateShowRemove) {
  SandboxRoot root;
  std::string out;
  ASSERT_EQ(0, RunCommand(Vesk("create admin vesk_restore_progress --data '{\"init\":true,\"mine\":1}'"), &out));
  ASSERT_EQ(0, RunCommand(Vesk("show admin vesk_restore_progress"), &out));
  EXPECT_EQ("{\"data\":{\"init\":true,\"mine\":1}}\n", out);
  ASSERT_EQ(0, RunCommand(Vesk("remove admin vesk_restore_progress"), &out));
  EXPECT_EQ(1, RunCommand(Vesk("show admin vesk_restore_progress 2>/dev/null"), &out));
  EXPECT_EQ(1, RunCommand(Vesk("remove admin vesk_restore_progress 2>/dev/null"), &out));
  ASSERT_EQ(0, RunCommand(Vesk("create admin empty"), &out));
  ASSERT_EQ(0, RunCommand(Vesk("show admin empty"), &out));
  EXPECT_EQ("{}\n", out);
}

TEST(TaskToolTest, BadInputIsOneLineAndNonZero) {
  SandboxRoot root;
  const char* cases[] = {
      "", "frobnicate", "create admin", "create .. job", "create admin a/b",
      "create admin job --data '{broken'", "show admin", "create admin job --data",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    std::string err;
    // 2>&1 first points standard error at the captured output, then >/dev/null drops standard
    // output, so err holds only the error text, which must be one line.
    EXPECT_EQ(2, RunCommand(Vesk(std::string(args) + " 2>&1 >/dev/null"), &err));
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  }
  std::string help;
  // --help exits 0 and prints the usage, unlike bad input, which exits 2.
  ASSERT_EQ(0, RunCommand(Vesk("--help"), &help));
  EXPECT_NE(std::string::npos, help.find("vesk task show OWNER ID"));
}

}  // namespace
