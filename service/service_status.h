// The package service's state: whether the package is started, the status
// word in the enable-status file, and whether the processes that a status
// names (updater, repository mover, sync daemon) still run.
#pragma once

#include <sys/types.h>

#include <string>

namespace service {

// The key beside "status" that holds the pid of the enable flow while the
// status is "initializing".
inline constexpr char kEnablingPidKey[] = "enabling_pid";

// The status as the package sees it: "disabled" when the package is not
// started or the status file is missing, "error" when the status cannot be
// read or the process it names is gone ("initializing" names the enable
// flow's recorded pid). Always returns 0.
int GetServiceStatus(std::string* status);
// Writes `status` into the enable-status file. 0 or -1.
[[nodiscard]] int SetServiceStatus(const std::string& status);
// Records `pid` as the enable flow's, beside the status. 0 or -1.
[[nodiscard]] int SetEnablingPid(pid_t pid);
// Whether the platform marks the package as started.
bool IsPackageEnabled();
// Whether the status is "moving_db".
bool IsMovingDb();
// 1 while the database updater runs, -1 when its mark was left by an updater
// that is gone, 0 without a mark.
int IsUpgrading();
// Whether the pid file at `pid_file` (a real path) names a running process.
bool IsDaemonAlive(const std::string& pid_file);
// True (after a warning) when the status says the service already runs or
// is being set up: "initializing", "updating", "checking", "done",
// "enabled", "moving_db" — each only while the process it names runs, so
// that an enable that died in "initializing" is taken up by the next one.
bool CheckServiceSingleton();

}  // namespace service
