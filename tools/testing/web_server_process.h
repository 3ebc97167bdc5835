// `vesk web` as a child process of a test: started with the given options,
// its URL read from the line it prints, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>

namespace restore_test {

class WebServerProcess {
 public:
  WebServerProcess() = default;
  ~WebServerProcess() { Stop(); }
  WebServerProcess(const WebServerProcess&) = delete;
  WebServerProcess& operator=(const WebServerProcess&) = delete;

  // Runs `vesk web ARGS`. True once it printed its URL; false when it ended
  // first (its exit status is then in `exit_status()`, its error output in
  // `errors()`).
  bool Start(const std::string& args);
  // Ends the server; its exit status.
  int Stop();

  const std::string& url() const { return m_url; }
  int port() const { return m_port; }
  int exit_status() const { return m_exit; }
  const std::string& errors() const { return m_errors; }

 private:
  pid_t m_pid = -1;
  std::string m_url;
  int m_port = 0;
  int m_exit = -1;
  std::string m_errors;
  std::string m_error_file;
};

}  // namespace restore_test
