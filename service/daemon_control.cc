#include "service/daemon_control.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fsutil/logger.h"
#include "platform/process.h"

namespace service {
namespace {

constexpr char kComponent[] = "service_ctrl_debug";

// Whether `pid` still runs. A child of this process that has ended is
// reaped here, so that it does not linger as a zombie that looks alive.
bool IsRunning(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return false;
  return QLIBCProcAlive(pid) == 1;
}

}  // namespace

int RunCommand(const std::vector<std::string>& argv, bool wait) {
  if (argv.empty()) return -1;
  const int flags = kExecQuiet | kExecCleanEnv | (wait ? kExecWait : 0);
  return QLIBCExec(argv, flags);
}

int StopDaemon(const std::string& pid_file, int wait_seconds) {
  if (access(pid_file.c_str(), F_OK) != 0) {
    TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): file '%s' does not exist, assuming daemon is not running\n",
               pid_file.c_str());
    return 0;
  }
  const pid_t pid = QLIBCReadPidFile(pid_file.c_str());
  if (pid <= 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Failed to read '%s'\n", pid_file.c_str());
    return -1;
  }
  if (kill(pid, SIGTERM) != 0) {
    const int err = errno;
    if (err == ESRCH) return 0;
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): kill: %s (%d)\n", std::strerror(err), err);
    return -1;
  }
  if (wait_seconds == 0) return 0;
  for (int waited = 0; waited < wait_seconds; ++waited) {
    if (!IsRunning(pid)) {
      (void)unlink(pid_file.c_str());  // best effort: the daemon is gone
      return 0;
    }
    sleep(1);
  }
  if (!IsRunning(pid)) {
    (void)unlink(pid_file.c_str());
    return 0;
  }
  TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): daemon will now be killed (%d, %s)\n", static_cast<int>(pid),
             pid_file.c_str());
  // A daemon that does not lead its own process group is killed by itself.
  if (kill(-pid, SIGKILL) != 0) (void)kill(pid, SIGKILL);
  (void)waitpid(pid, nullptr, WNOHANG);
  (void)unlink(pid_file.c_str());
  return 0;
}

}  // namespace service
