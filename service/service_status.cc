/*
 * Computes the package service's status from the package-enabled mark, the "status" key of the
 * enable-status file and whether the process that status depends on still runs. GetServiceStatus
 * and CheckServiceSingleton both read the stored word through ReadStoredStatus and pass it through
 * LiveStatus. LiveStatus turns a status into "error" when its process is gone, so a dead enable
 * flow, updater, mover or sync daemon does not look like a running service. Liveness is checked
 * with QLIBCProcAlive on a pid taken from a pid file, a mark or the enabling_pid key.
 */
#include "service/service_status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/platform_path.h"
#include "fsutil/logger.h"
#include "platform/key_value.h"
#include "platform/process.h"
#include "service/service_paths.h"

namespace service {
namespace {

constexpr char kComponent[] = "service_ctrl_debug";
// Buffer size for the status word and for the pid text.
constexpr size_t kStatusSize = 32;

// Reads the status word as it is stored. 0, or -1 when it cannot be read.
int ReadStoredStatus(std::string* status) {
  const std::string file = PlatformPath(kEnableStatusFile);
  char value[kStatusSize] = {};
  const int rc = QLIBCFileGetKeyValue(file.c_str(), "status", value, sizeof(value));
  // Only rc 1 means the key was found; a file without "status" gives -1, which callers report as
  // "error".
  if (rc != 1) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): QLIBCFileGetKeyValue(%s, status): %d\n", file.c_str(), rc);
    return -1;
  }
  *status = value;
  return 0;
}

// The pid of the enable flow recorded beside "initializing", or -1.
pid_t EnablingPid() {
  char value[kStatusSize] = {};
  if (QLIBCFileGetKeyValue(PlatformPath(kEnableStatusFile).c_str(), kEnablingPidKey, value, sizeof(value)) != 1) {
    return -1;
  }
  char* end = nullptr;
  const long pid = std::strtol(value, &end, 10);
  // Accepts only a whole decimal number above 1: "", "12a" and "1" all give -1.
  return end != value && *end == '\0' && pid > 1 ? static_cast<pid_t>(pid) : -1;
}

// A status whose owning process is gone reads as "error".
std::string LiveStatus(const std::string& stored) {
  if (stored == "initializing") {
    const pid_t enabling = EnablingPid();
    // With no valid recorded pid, "initializing" also reads as "error".
    if (enabling <= 1 || QLIBCProcAlive(enabling) != 1) return "error";
  }
  // Both updater statuses need IsUpgrading() to return 1; a stale mark (-1) and no mark (0) both
  // give "error".
  if ((stored == "updating" || stored == "checking") && IsUpgrading() != 1) return "error";
  if (stored == "enabled" && !IsDaemonAlive(PlatformPath(kSyncDaemonPid))) return "error";
  // The mover's mark is read as its pid file.
  if (stored == "moving_db" && !IsDaemonAlive(PlatformPath(kRepoMovingMark))) return "error";
  // Other words, such as "portconflict", "done" or "disabled", pass through unchanged.
  return stored;
}

}  // namespace

bool IsPackageEnabled() { return access(PlatformPath(kPackageEnabledMark).c_str(), F_OK) == 0; }

bool IsDaemonAlive(const std::string& pid_file) {
  const pid_t pid = QLIBCReadPidFile(pid_file.c_str());
  return pid > 0 && QLIBCProcAlive(pid) == 1;
}

int GetServiceStatus(std::string* status) {
  if (!IsPackageEnabled()) {
    *status = "disabled";
    return 0;
  }
  const std::string file = PlatformPath(kEnableStatusFile);
  // A started package with no status file reads as "disabled"; errno is logged.
  if (access(file.c_str(), F_OK) != 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): access(%s): %s (%d)\n", file.c_str(), std::strerror(err), err);
    *status = "disabled";
    return 0;
  }
  std::string stored;
  // An unreadable status is reported as "error", yet the call still returns 0.
  if (ReadStoredStatus(&stored) < 0) {
    *status = "error";
    return 0;
  }
  *status = LiveStatus(stored);
  return 0;
}

int SetServiceStatus(const std::string& status) {
  if (QLIBCFileSetKeyValue(PlatformPath(kEnableStatusFile).c_str(), "status", status.c_str()) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): fail to set service statis to %s", status.c_str());
    return -1;
  }
  return 0;
}

int SetEnablingPid(pid_t pid) {
  const std::string value = std::to_string(pid);
  if (QLIBCFileSetKeyValue(PlatformPath(kEnableStatusFile).c_str(), kEnablingPidKey, value.c_str()) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): fail to record the enabling process %s\n", value.c_str());
    return -1;
  }
  return 0;
}

bool IsMovingDb() {
  std::string status;
  (void)GetServiceStatus(&status);
  return status == "moving_db";
}

int IsUpgrading() {
  const std::string mark = PlatformPath(kUpgradingMark);
  // No mark gives 0; a mark whose pid is not running gives -1.
  if (access(mark.c_str(), F_OK) != 0) return 0;
  return IsDaemonAlive(mark) ? 1 : -1;
}

bool CheckServiceSingleton() {
  // The cases that GetServiceStatus reports as "disabled" return false here without logging.
  if (!IsPackageEnabled() || access(PlatformPath(kEnableStatusFile).c_str(), F_OK) != 0) return false;
  std::string stored;
  if (ReadStoredStatus(&stored) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): failed to get service status, leave the status unchanged.\n");
    return false;
  }
  // A service whose daemon died is not running: it may be started again.
  const std::string status = LiveStatus(stored);
  // LiveStatus applies no process check to "done", so a stored "done" always counts as running.
  static constexpr const char* kRunning[] = {"initializing", "updating", "checking", "done", "enabled", "moving_db"};
  for (const char* running : kRunning) {
    if (status == running) {
      TESS_WARNING(kComponent, "[WARNING] service-ctrl(%d): Tessarine service is already running\n");
      return true;
    }
  }
  return false;
}

}  // namespace service
