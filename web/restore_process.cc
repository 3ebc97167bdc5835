#include "web/restore_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>

namespace web {

int SpawnDetachedFromTerminal(const std::vector<std::string>& argv, pid_t* child) {
  if (argv.empty()) return -1;
  // Prepared before fork: the child makes only async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A session of its own: a ^C or hang-up on the server's terminal, meant
    // for the server's process group, must not end a restore halfway.
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) _exit(127);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // The server's sockets are not close-on-exec: none of them may outlive
    // the server in the tool.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  *child = pid;
  return 0;
}

namespace {

// True when process `pid` runs with real and effective user id 0. The owner
// of /proc/PID does not tell: a process that is not dumpable shows as root's.
bool RunsAsRoot(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    unsigned long real = 1, effective = 1;
    return std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2 && real == 0 && effective == 0;
  }
  return false;
}

}  // namespace

bool ProcessRunsProgram(pid_t pid, const std::string& program) {
  // Any account can start a program of that name (a copy, or the tool
  // itself) and wait for its pid to come round: only root's count.
  if (pid <= 0 || !RunsAsRoot(pid)) return false;
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string path(target, static_cast<size_t>(n));
  constexpr char kDeleted[] = " (deleted)";  // the program file was replaced since
  if (path.size() > sizeof kDeleted - 1 && path.ends_with(kDeleted)) path.resize(path.size() - (sizeof kDeleted - 1));
  const size_t slash = path.rfind('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1) == program;
}

}  // namespace web
