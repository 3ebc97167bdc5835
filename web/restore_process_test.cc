#include "web/restore_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/testing/sandbox.h"

namespace {

TEST(RestoreProcessTest, ChildGetsNoTerminalAndNoInheritedDescriptor) {
  testing_util::SandboxRoot root;
  const std::string report = root.Path("report");
  int leaked[2];
  ASSERT_EQ(0, pipe(leaked));  // not close-on-exec, as the server's sockets
  // The child lists its open descriptors, tells whether input is a
  // terminal and whether it leads a session of its own.
  const std::string script = "ls /proc/self/fd > " + report + "; [ -t 0 ] && echo tty >> " + report +
                             "; [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo session >> " + report;
  pid_t child = -1;
  ASSERT_EQ(0, web::SpawnDetachedFromTerminal({"/bin/sh", "-c", script}, &child));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  close(leaked[0]);
  close(leaked[1]);
  ASSERT_TRUE(WIFEXITED(status));
  // 0, 1, 2 and the one ls opens to read the folder.
  EXPECT_EQ("0\n1\n2\n3\nsession\n", testing_util::ReadFile(report));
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

TEST(RestoreProcessTest, AProgramOfThatNameRunByAnotherAccountDoesNotCount) {
  // An ordinary account runs this very program: the same file name, and a
  // pid it could have waited for.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1));
  EXPECT_FALSE(web::ProcessRunsProgram(child, "web_test"));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
