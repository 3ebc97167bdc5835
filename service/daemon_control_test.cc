#include "service/daemon_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/testing/sandbox.h"
#include "platform/process.h"
#include "sdk/testing/as_user.h"
#include "service/database_upgrade.h"
#include "service/testing/service_fixture.h"
#include "service/service_status.h"
#include "service/volume_usable.h"

namespace {

using service_testing::ServiceTest;
using testing_util::ReadFile;
using testing_util::WriteFile;

// A child process that runs until killed; with `ignore_term` it survives
// SIGTERM. It leads its own process group, as the package's daemons do, and
// is ready when the function returns.
pid_t StartChild(bool ignore_term) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  setpgid(child, child);
  char byte;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  close(ready[1]);
  return child;
}

// The program of this test, which StartChild's children run too.
std::string ThisProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Whether `child` has ended (reaped here or by the code under test).
bool Gone(pid_t child) {
  for (int i = 0; i < 200; ++i) {
    if (waitpid(child, nullptr, WNOHANG) == child) return true;
    if (kill(child, 0) != 0 && errno == ESRCH) return true;
    usleep(10000);
  }
  return false;
}

TEST_F(ServiceTest, StoppingADaemonWithoutPidFileSendsNothing) {
  const pid_t child = StartChild(false);
  EXPECT_EQ(0, service::StopDaemon(root.Path("var/run/cloud-authd.pid"), ThisProgram(), 5));
  EXPECT_EQ(0, waitpid(child, nullptr, WNOHANG));  // still running: no signal went anywhere
  kill(child, SIGKILL);
  EXPECT_TRUE(Gone(child));
}

TEST_F(ServiceTest, StopDaemonCases) {
  const std::string pid_file = root.Path("var/run/cloud-authd.pid");

  WriteFile(pid_file, "not a pid\n");
  EXPECT_EQ(-1, service::StopDaemon(pid_file, ThisProgram(), 1));

  WritePid("var/run/cloud-authd.pid", DeadPid());
  EXPECT_EQ(0, service::StopDaemon(pid_file, ThisProgram(), 1));  // already gone

  const pid_t polite = StartChild(false);
  WritePid("var/run/cloud-authd.pid", polite);
  EXPECT_EQ(0, service::StopDaemon(pid_file, ThisProgram(), 5));
  EXPECT_FALSE(testing_util::Exists(pid_file));

  const pid_t stubborn = StartChild(true);
  WritePid("var/run/cloud-authd.pid", stubborn);
  EXPECT_EQ(0, service::StopDaemon(pid_file, ThisProgram(), 1));
  EXPECT_TRUE(Gone(stubborn));  // killed after the wait
  EXPECT_FALSE(testing_util::Exists(pid_file));
  EXPECT_NE(std::string::npos, Log().find("daemon will now be killed (" + std::to_string(stubborn))) << Log();

  const pid_t unwaited = StartChild(false);
  WritePid("var/run/cloud-authd.pid", unwaited);
  EXPECT_EQ(0, service::StopDaemon(pid_file, ThisProgram(), 0));
  EXPECT_TRUE(Gone(unwaited));
  EXPECT_TRUE(testing_util::Exists(pid_file));  // without a wait the file stays
}

// A pid file can name a process that is not the daemon at all: a stale pid
// reused by a stranger, or pid 1. Nothing of the kind is signalled.
TEST_F(ServiceTest, StopDaemonSignalsOnlyTheDaemonItsPidFileNames) {
  InstallDaemons();
  const std::string program = root.Path("/var/packages/Tessarine/target/sbin/cloud-authd");
  const std::string pid_file = root.Path("var/run/cloud-authd.pid");

  // A harmless process of an ordinary user that ignores nothing.
  testing_util::UserProcess stranger(testing_util::kNobody, [](int ready_fd) {
    (void)!write(ready_fd, "r", 1);
    for (;;) pause();
  });
  ASSERT_TRUE(stranger.ready());
  WritePid("var/run/cloud-authd.pid", stranger.pid());
  EXPECT_EQ(0, service::StopDaemon(pid_file, program, 1));
  EXPECT_EQ(0, kill(stranger.pid(), 0));  // still running
  EXPECT_FALSE(testing_util::Exists(pid_file));  // a stale pid file goes

  WriteFile(pid_file, "1\n");
  EXPECT_EQ(-1, service::StopDaemon(pid_file, program, 1));
  EXPECT_NE(std::string::npos, Log().find("refusing pid 1")) << Log();

  // The stand-in daemon records its own pid, and is stopped through it.
  ASSERT_EQ(0, service::RunCommand({program}, true));
  ASSERT_EQ(0, service::WaitForDaemon(pid_file, program, "", 5));
  const pid_t daemon = QLIBCReadPidFile(pid_file.c_str());
  EXPECT_TRUE(service::RunsProgram(daemon, program));
  EXPECT_FALSE(service::RunsProgram(stranger.pid(), program));
  EXPECT_EQ(0, service::StopDaemon(pid_file, program, 5));
  EXPECT_TRUE(Gone(daemon));
  EXPECT_EQ(0, kill(stranger.pid(), 0));
}

TEST_F(ServiceTest, RunCommandPassesArgumentsAsTheyAreWithAMinimalEnvironment) {
  const std::string script = root.Path("echo-args");
  WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$TESSARINE_ROOT/args\"\n"
                    "echo \"secret=${UDB_TEST_SECRET:-unset}\" >> \"$TESSARINE_ROOT/args\"\nexit 3\n");
  chmod(script.c_str(), 0755);
  setenv("UDB_TEST_SECRET", "leaked", 1);
  EXPECT_EQ(3, service::RunCommand({script, "a b", "$(touch pwned)", "; rm -rf x"}, true));
  unsetenv("UDB_TEST_SECRET");
  EXPECT_EQ("[a b]\n[$(touch pwned)]\n[; rm -rf x]\nsecret=unset\n", ReadFile(root.Path("args")));
  EXPECT_FALSE(testing_util::Exists(root.Path("pwned")));
  EXPECT_EQ(-1, service::RunCommand({root.Path("missing-program")}, true));
  EXPECT_EQ(-1, service::RunCommand({}, true));
}

TEST_F(ServiceTest, UpgradeDatabaseFollowsTheStatusTheUpdaterLeft) {
  const std::string status_file = root.Path("/var/packages/Tessarine/etc/enable_status");
  EXPECT_EQ(-1, service::UpgradeDatabase());  // no updater installed
  EXPECT_EQ("status=\"error\"\n", ReadFile(status_file));

  InstallDaemons();
  struct Case {
    const char* outcome;
    int want;
    const char* want_status;
  };
  const Case cases[] = {
      {"done", 0, "done"},
      {"upgradefail", -1, "upgradefail"},
      {"dbnewer", -1, "dbnewer"},
      {"surprise", -1, "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    WriteFile(root.Path("updater-outcome"), c.outcome);
    EXPECT_EQ(c.want, service::UpgradeDatabase());
    EXPECT_EQ(std::string("status=\"") + c.want_status + "\"\n", ReadFile(status_file));
  }
}

TEST_F(ServiceTest, VolumeIsUsableWhenMountedAndWritable) {
  const std::string mounts = root.Path("mounts");
  WriteFile(mounts, "/dev/sda1 " + root.root() + " ext4 rw 0 0\n/dev/sdb1 /volume-ro ext4 ro 0 0\n");
  MountEntry writable{"/dev/sda1", root.root(), "ext4", "rw", false};
  MountEntry read_only{"/dev/sdb1", "/volume-ro", "ext4", "ro", true};
  MountEntry unmounted{"/dev/sdc1", "/volume-gone", "ext4", "rw", false};
  EXPECT_EQ(1, service::IsVolumeUsable(writable, mounts));
  EXPECT_EQ(0, service::IsVolumeUsable(read_only, mounts));
  EXPECT_EQ(0, service::IsVolumeUsable(unmounted, mounts));
}

}  // namespace
