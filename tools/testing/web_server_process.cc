/*
 * Runs `vesk web` as a child process whose standard output is a pipe and whose error output goes
 * to a temporary file. Start waits for the first output line, takes the URL and port from it, and
 * returns false if the child ends before printing one. Stop sends SIGTERM, records the exit status
 * and moves the captured error output into memory, so `errors()` can be read after either call.
 */
#include "tools/testing/web_server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/testing/sandbox.h"

namespace restore_test {

bool WebServerProcess::Start(const std::string& args) {
  // Ends any server from an earlier Start first, so one object never tracks two children.
  Stop();
  char error_template[] = "/tmp/vesk-web-errors.XXXXXX";
  const int error_fd = mkstemp(error_template);
  if (error_fd < 0) return false;
  m_error_file = error_template;
  int out[2];
  if (pipe(out) != 0) return false;
  // The shell's `exec` replaces the shell with vesk, so `m_pid` is the server itself and Stop's
  // SIGTERM reaches it rather than the shell.
  const std::string command = std::string("exec ") + TESSARINE_BIN_DIR + "/vesk web " + args;
  m_pid = fork();
  if (m_pid == 0) {
    dup2(out[1], 1);
    dup2(error_fd, 2);
    close(out[0]);
    close(out[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(error_fd);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const std::string marker = "serving ";
  const size_t at = line.find(marker);
  if (at == std::string::npos) {
    Stop();
    return false;
  }
  m_url = line.substr(at + marker.size());
  if (!m_url.empty() && m_url.back() == '/') m_url.pop_back();
  m_port = std::atoi(m_url.substr(m_url.rfind(':') + 1).c_str());
  return true;
}

int WebServerProcess::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // A child ended by a signal rather than by exit is recorded as -1.
    m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
  }
  if (!m_error_file.empty()) {
    m_errors = testing_util::ReadFile(m_error_file);
    unlink(m_error_file.c_str());
    m_error_file.clear();
  }
  return m_exit;
}

}  // namespace restore_test
