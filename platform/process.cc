/*
 * Reads and validates daemon pid files, tests whether a process exists by sending it signal 0, and
 * runs programs with fork and exec. QLIBCExec learns of an exec failure through a close-on-exec
 * pipe. A successful exec closes the write end, so the parent reads end-of-file; a failed one
 * writes errno into the pipe. Each -1 return sets the thread's platform error code.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fsutil/fs_calls.h"
#include "platform/platform_error.h"

pid_t QLIBCReadPidFile(const char* path) {
  if (path == nullptr) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  const int fd = fs_open(path, O_RDONLY);
  if (fd < 0) {
    QLIBCErrSet(errno == ENOENT ? kPlatformErrNotFound : kPlatformErrIo);
    return -1;
  }
  char buf[64];
  // Reads at most 63 bytes, leaving room for the terminator written below.
  const ssize_t n = fs_read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  buf[n] = '\0';
  char* p = buf;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  errno = 0;
  char* end = nullptr;
  const long pid = std::strtol(p, &end, 10);
  // strtol sets errno on overflow. Zero, negatives and values above 0x3fffffff are refused, so
  // "99999999999" counts as corrupt.
  if (end == p || errno != 0 || pid <= 0 || pid > 0x3fffffff) {
    QLIBCErrSet(kPlatformErrCorrupt);
    return -1;
  }
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  // Only white space may follow the number, so "12 13" and "12ab" are corrupt.
  if (*end != '\0') {
    QLIBCErrSet(kPlatformErrCorrupt);
    return -1;
  }
  return static_cast<pid_t>(pid);
}

int QLIBCProcAlive(pid_t pid) {
  if (pid <= 0) return 0;
  if (kill(pid, 0) == 0) return 1;
  // EPERM means the process exists but this caller may not signal it, as with pid 1 for an
  // unprivileged user.
  return errno == EPERM ? 1 : 0;
}

int QLIBCExec(const std::vector<std::string>& argv, int flags, pid_t* child) {
  if (argv.empty() || argv[0].empty()) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<char*> args;
  // execvp takes char* const[]; the strings are not modified, and argv outlives the exec call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> env;
  if (flags & kExecCleanEnv) {
    // A variable that is unset in the caller is left out rather than passed empty.
    for (const char* name : {"PATH", "TESSARINE_ROOT"}) {
      if (const char* v = std::getenv(name)) env_strings.push_back(std::string(name) + "=" + v);
    }
    for (std::string& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
  }
  int report[2];  // the child writes its exec errno here; close-on-exec
  if (pipe2(report, O_CLOEXEC) != 0) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  if (pid == 0) {
    close(report[0]);
    if (flags & kExecQuiet) {
      const int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (null_fd > 2) close(null_fd);
      }
    }
    if (flags & kExecCleanEnv) {
      execvpe(args[0], args.data(), env.data());
    } else {
      execvp(args[0], args.data());
    }
    // Reached only when exec failed: errno goes to the parent through the pipe, and 127 becomes
    // the exit status.
    const int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int exec_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // A full errno means exec failed, and the child is reaped here so it leaves no zombie. A read of
  // 0 bytes means exec succeeded.
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    int ignored;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    QLIBCErrSet(exec_errno == ENOENT ? kPlatformErrNotFound : kPlatformErrIo);
    return -1;
  }
  if (!(flags & kExecWait)) {
    if (child) *child = pid;
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      QLIBCErrSet(kPlatformErrIo);
      return -1;
    }
  }
  // A child ended by a signal has no exit status and counts as a failure.
  if (!WIFEXITED(status)) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  return WEXITSTATUS(status);
}
