/*
 * Tests the status functions in the ServiceTest sandbox by laying down the enabled mark, the
 * status file and the pid files for each case, then checking what GetServiceStatus, IsUpgrading,
 * CheckServiceSingleton and IsDaemonAlive report. The test process's own pid stands for a living
 * process and DeadPid for one that has exited, so each status is checked both with its process
 * running and after it is gone.
 */
#include "service/service_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/testing/sandbox.h"
#include "service/testing/service_fixture.h"

namespace {

using service_testing::ServiceTest;
using testing_util::WriteFile;

constexpr char kStatusFile[] = "/var/packages/Tessarine/etc/enable_status";
constexpr char kSyncPid[] = "/var/run/orvasyncfolder.pid";
constexpr char kUpgradingMark[] = "/usr/orva/etc/packages/Tessarine/vesk_upgrading_mark";
// The mover's mark, which is read as a pid file.
constexpr char kMoverPid[] = "/tmp/sf_repo_mv";

TEST_F(ServiceTest, StatusReflectsThePackageTheFileAndTheLivingProcesses) {
  const pid_t alive = getpid();
  const pid_t dead = DeadPid();
  struct Case {
    const char* name;
    bool started;
    const char* file;  // nullptr: no status file
    pid_t sync_pid;    // 0: no pid file
    pid_t updater_pid;
    pid_t mover_pid;
    const char* want;
  };
  // A package that is not started wins over a live "enabled"; a file without the key gives
  // "error"; "portconflict" and "disabled" have no process check and pass through.
  const Case cases[] = {
      {"package not started", false, "status=\"enabled\"\n", alive, 0, 0, "disabled"},
      {"no status file", true, nullptr, 0, 0, 0, "disabled"},
      {"no status key", true, "other=\"1\"\n", 0, 0, 0, "error"},
      {"enabled and syncd runs", true, "status=\"enabled\"\n", alive, 0, 0, "enabled"},
      {"enabled but syncd is dead", true, "status=\"enabled\"\n", dead, 0, 0, "error"},
      {"enabled without syncd pid file", true, "status=\"enabled\"\n", 0, 0, 0, "error"},
      {"updating with its updater", true, "status=\"updating\"\n", 0, alive, 0, "updating"},
      {"checking after the updater died", true, "status=\"checking\"\n", 0, dead, 0, "error"},
      {"moving with its mover", true, "status=\"moving_db\"\n", 0, 0, alive, "moving_db"},
      {"moving without a mover", true, "status=\"moving_db\"\n", 0, 0, 0, "error"},
      {"port conflict", true, "status=\"portconflict\"\n", 0, 0, 0, "portconflict"},
      {"disabled", true, "status=\"disabled\"\n", 0, 0, 0, "disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts without any of these files, so nothing carries over from the previous
    // case.
    for (const char* path : {"/var/packages/Tessarine/enabled", kStatusFile, kSyncPid, kUpgradingMark, kMoverPid}) {
      unlink(root.Path(path).c_str());
    }
    if (c.started) WriteFile(root.Path("/var/packages/Tessarine/enabled"), "");
    if (c.file != nullptr) WriteFile(root.Path(kStatusFile), c.file);
    if (c.sync_pid != 0) WritePid(kSyncPid, c.sync_pid);
    if (c.updater_pid != 0) WritePid(kUpgradingMark, c.updater_pid);
    if (c.mover_pid != 0) WritePid(kMoverPid, c.mover_pid);
    // Preset to "unset" to show that every path writes the out-parameter.
    std::string status = "unset";
    EXPECT_EQ(0, service::GetServiceStatus(&status));
    EXPECT_EQ(c.want, status);
  }
}

TEST_F(ServiceTest, UpgradingMarkTellsWhetherTheUpdaterRuns) {
  EXPECT_EQ(0, service::IsUpgrading());
  WritePid(kUpgradingMark, getpid());
  EXPECT_EQ(1, service::IsUpgrading());
  WritePid(kUpgradingMark, DeadPid());
  EXPECT_EQ(-1, service::IsUpgrading());
}

TEST_F(ServiceTest, SingletonHoldsWhileTheServiceRunsOrIsBeingSetUp) {
  WriteFile(root.Path("/var/packages/Tessarine/enabled"), "");
  WritePid(kSyncPid, getpid());
  WritePid(kUpgradingMark, getpid());
  WritePid(kMoverPid, getpid());
  // One living pid covers every process a running status depends on, so only the status word
  // decides each case of the loop.
  ASSERT_EQ(0, service::SetEnablingPid(getpid()));
  struct Case {
    const char* status;
    bool want;
  };
  const Case cases[] = {{"initializing", true}, {"updating", true}, {"checking", true},    {"done", true},
                        {"enabled", true},      {"moving_db", true}, {"disabled", false}, {"error", false},
                        {"portconflict", false}, {"homedisabled", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Only the status key is rewritten; the recorded enabling pid stays.
    ASSERT_EQ(0, service::SetServiceStatus(c.status));
    EXPECT_EQ(c.want, service::CheckServiceSingleton());
  }
  // A service whose sync daemon died may be started again, and so may one
  // whose enable flow died.
  ASSERT_EQ(0, service::SetServiceStatus("enabled"));
  // A stored "enabled" with a dead sync daemon reads as "error", which is not a running status.
  WritePid(kSyncPid, DeadPid());
  EXPECT_FALSE(service::CheckServiceSingleton());
  ASSERT_EQ(0, service::SetServiceStatus("initializing"));
  // An "initializing" whose enable flow is gone no longer blocks a new enable.
  ASSERT_EQ(0, service::SetEnablingPid(DeadPid()));
  EXPECT_FALSE(service::CheckServiceSingleton());
}

TEST_F(ServiceTest, DaemonIsAliveOnlyWithAPositivePidOfARunningProcess) {
  const std::string pid_file = root.Path("var/run/x.pid");
  EXPECT_FALSE(service::IsDaemonAlive(pid_file));
  WriteFile(pid_file, "garbage\n");
  EXPECT_FALSE(service::IsDaemonAlive(pid_file));
  // A negative pid is rejected by the pid > 0 check.
  WriteFile(pid_file, "-5\n");
  EXPECT_FALSE(service::IsDaemonAlive(pid_file));
  WritePid("var/run/x.pid", getpid());
  EXPECT_TRUE(service::IsDaemonAlive(pid_file));
}

}  // namespace
