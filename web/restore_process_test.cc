#include "web/restore_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/testing/sandbox.h"

namespace {

TEST(RestoreProcessTest, ChildGetsNoTerminalAndNoInheritedDescriptor) {
  testing_util::SandboxRoot root;
  const std::string report = root.Path("report");
  int leaked[2];
  ASSERT_EQ(0, pipe(leaked));  // not close-on-exec, as the server's sockets
  // The child lists its open descriptors and whether input is a terminal.
  const std::string script = "ls /proc/self/fd > " + report + "; [ -t 0 ] && echo tty >> " + report;
  pid_t child = -1;
  ASSERT_EQ(0, web::SpawnDetachedFromTerminal({"/bin/sh", "-c", script}, &child));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  close(leaked[0]);
  close(leaked[1]);
  ASSERT_TRUE(WIFEXITED(status));
  // 0, 1, 2 and the one ls opens to read the folder.
  EXPECT_EQ("0\n1\n2\n3\n", testing_util::ReadFile(report));
}

TEST(RestoreProcessTest, ExecFailureEndsWith127) {
  pid_t child = -1;
  ASSERT_EQ(0, web::SpawnDetachedFromTerminal({"/nonexistent/vesk-restore"}, &child));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_EQ(127, WEXITSTATUS(status));
}

TEST(RestoreProcessTest, ProgramOfAProcess) {
  EXPECT_TRUE(web::ProcessRunsProgram(getpid(), "web_test"));
  EXPECT_FALSE(web::ProcessRunsProgram(getpid(), "vesk-restore"));
  EXPECT_FALSE(web::ProcessRunsProgram(0, "web_test"));
  EXPECT_FALSE(web::ProcessRunsProgram(-1, "web_test"));
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(web::ProcessRunsProgram(child, "web_test"));  // gone
}

}  // namespace
