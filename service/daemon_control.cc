#include "service/daemon_control.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "fsutil/fs_calls.h"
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

// The path a link names, or "" (a deleted program keeps its name with
// " (deleted)" after it, which is dropped).
std::string ReadLink(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return std::string();
  std::string path(target, static_cast<size_t>(n));
  static constexpr char kDeleted[] = " (deleted)";
  if (path.size() > sizeof(kDeleted) - 1 && path.compare(path.size() - (sizeof(kDeleted) - 1), std::string::npos, kDeleted) == 0) {
    path.resize(path.size() - (sizeof(kDeleted) - 1));
  }
  return path;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The arguments of process `pid`, or an empty list.
std::vector<std::string> CommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

bool RunsProgram(pid_t pid, const std::string& program) {
  if (pid <= 1) return false;
  const std::string expected = RealPath(program);
  if (ReadLink("/proc/" + std::to_string(pid) + "/exe") == expected) return true;
  // A script runs as its interpreter with the script's path as first argument.
  const std::vector<std::string> args = CommandLine(pid);
  return args.size() >= 2 && !args[1].empty() && args[1][0] == '/' && RealPath(args[1]) == expected;
}

int WaitForDaemon(const std::string& pid_file, const std::string& program, const std::string& socket,
                  int wait_seconds) {
  for (int tries = wait_seconds * 20;; --tries) {
    const pid_t pid = QLIBCReadPidFile(pid_file.c_str());
    struct stat st;
    const bool socket_ready = socket.empty() || (lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode));
    if (pid > 1 && RunsProgram(pid, program) && socket_ready) return 0;
    if (tries <= 0) break;
    usleep(50000);
  }
  TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): '%s' did not become ready within %d seconds\n", program.c_str(),
             wait_seconds);
  return -1;
}

int RunCommand(const std::vector<std::string>& argv, bool wait) {
  if (argv.empty()) return -1;
  const int flags = kExecQuiet | kExecCleanEnv | (wait ? kExecWait : 0);
  return QLIBCExec(argv, flags);
}

int StopDaemon(const std::string& pid_file, const std::string& program, int wait_seconds) {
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
  // kill(-1, ...) would reach every process; init is never ours to stop.
  if (pid == 1) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): refusing pid %d of '%s'\n", static_cast<int>(pid),
               pid_file.c_str());
    return -1;
  }
  // A pid file can outlive its daemon (the upgrading mark survives reboots),
  // and the pid may have gone to a stranger since.
  if (!RunsProgram(pid, program)) {
    TESS_WARNING(kComponent, "[WARNING] service-ctrl(%d): '%s' names pid %d, which does not run '%s'; not signalled\n",
                 pid_file.c_str(), static_cast<int>(pid), program.c_str());
    (void)fs_unlink(pid_file.c_str());  // stale
    return 0;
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
      (void)fs_unlink(pid_file.c_str());  // best effort: the daemon is gone
      return 0;
    }
    sleep(1);
  }
  if (!IsRunning(pid)) {
    (void)fs_unlink(pid_file.c_str());
    return 0;
  }
  TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): daemon will now be killed (%d, %s)\n", static_cast<int>(pid),
             pid_file.c_str());
  // The group goes with it only when the daemon leads it and still is the
  // daemon; otherwise the daemon is killed by itself.
  if (getpgid(pid) != pid || !RunsProgram(pid, program) || kill(-pid, SIGKILL) != 0) (void)kill(pid, SIGKILL);
  (void)waitpid(pid, nullptr, WNOHANG);
  (void)fs_unlink(pid_file.c_str());
  return 0;
}

}  // namespace service
