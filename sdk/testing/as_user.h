// Test helpers that act as an ordinary local user: code run in a child
// process that has dropped to an unprivileged uid, once or for as long as
// the test needs it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/testing/sandbox.h"

namespace testing_util {

inline constexpr uid_t kNobody = 65534;

// Lets every account reach the sandbox and write to its "/tmp" (sticky, as
// the real one is).
inline void OpenToEveryone(const SandboxRoot& root) {
  chmod(root.root().c_str(), 0755);
  mkdir(root.Path("tmp").c_str(), 0755);
  chmod(root.Path("tmp").c_str(), 01777);
}

// In a child: drops to `uid` for good. False when that fails.
inline bool BecomeUser(uid_t uid) {
  return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0 && geteuid() == uid;
}

// Runs `body` in a child process as `uid`; its result (0..255) is the exit
// status. Returns that status, or -1 when the child could not drop to `uid`
// or ended by a signal.
inline int RunAs(uid_t uid, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!BecomeUser(uid)) _exit(255);
    _exit(body() & 0xff);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A child process running as `uid` for the object's life (killed with it).
// `body` gets a descriptor to write one byte to once it is set up, and then
// keeps running (its return ends the child). The constructor returns once
// that byte arrived or the child ended.
class UserProcess {
 public:
  UserProcess(uid_t uid, const std::function<void(int ready_fd)>& body) {
    int ready[2];
    if (pipe(ready) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      if (!BecomeUser(uid)) _exit(255);
      body(ready[1]);
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    m_ready = m_pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~UserProcess() { Stop(); }
  UserProcess(const UserProcess&) = delete;
  UserProcess& operator=(const UserProcess&) = delete;

  bool ready() const { return m_ready; }
  pid_t pid() const { return m_pid; }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_ready = false;
};

}  // namespace testing_util
