/*
 * Tests the pid-file reader on valid and malformed contents, process existence before and after
 * reaping, and QLIBCExec's exit statuses, start failures, reduced environment and background
 * start.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/testing/sandbox.h"
#include "platform/platform_error.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

TEST(ProcessTest, ReadPidFileAcceptsOnlyOnePositiveNumber) {
  SandboxRoot root;
  struct Case { const char* content; pid_t want; };
  const Case cases[] = {
      {"1234\n", 1234}, {"  77 \n", 77}, {"", -1}, {"0\n", -1}, {"-5\n", -1},
      {"12ab\n", -1},   {"12 13\n", -1}, {"99999999999\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = root.Path("d.pid");
    WriteFile(path, c.content);
    EXPECT_EQ(c.want, QLIBCReadPidFile(path.c_str()));
  }
  EXPECT_EQ(-1, QLIBCReadPidFile(root.Path("missing.pid").c_str()));
  EXPECT_EQ(kPlatformErrNotFound, QLIBCErrGet());
}

TEST(ProcessTest, ProcAliveSeesRunningAndReapedProcesses) {
  EXPECT_EQ(1, QLIBCProcAlive(getpid()));
  EXPECT_EQ(1, QLIBCProcAlive(1));  // exists even when it is not ours to signal
  EXPECT_EQ(0, QLIBCProcAlive(0));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  // Once reaped, the pid no longer exists, so kill fails with ESRCH, provided the pid has not been
  // reused meanwhile.
  EXPECT_EQ(0, QLIBCProcAlive(child));
}

TEST(ProcessTest, ExecReportsExitStatusAndStartFailure) {
  EXPECT_EQ(0, QLIBCExec({"true"}, kExecWait | kExecQuiet));
  EXPECT_EQ(3, QLIBCExec({"/bin/sh", "-c", "exit 3"}, kExecWait | kExecQuiet));
  // The child's ENOENT travels through the report pipe and becomes kPlatformErrNotFound.
  EXPECT_EQ(-1, QLIBCExec({"/no/such/program"}, kExecWait));
  EXPECT_EQ(kPlatformErrNotFound, QLIBCErrGet());
  EXPECT_EQ(-1, QLIBCExec({}, kExecWait));

  SandboxRoot root;
  const std::string out = root.Path("env");
  EXPECT_EQ(0, QLIBCExec({"/bin/sh", "-c", "echo \"$HOME|$TESSARINE_ROOT\" > " + out}, kExecWait | kExecCleanEnv));
  // kExecCleanEnv drops HOME but keeps TESSARINE_ROOT, which the test expects to equal the sandbox
  // root.
  EXPECT_EQ("|" + root.root() + "\n", testing_util::ReadFile(out));

  pid_t child = 0;
  // Without kExecWait the call returns at once, and the test must reap the child itself.
  ASSERT_EQ(0, QLIBCExec({"/bin/sh", "-c", "exit 4"}, kExecQuiet, &child));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_EQ(4, WEXITSTATUS(status));
}

}  // namespace
