// IPCListener: the listening end of the package's local messaging, on a
// Unix-domain socket path or a loopback TCP port. Accepted descriptors are
// handed to a Channel (or IPCSender) by the caller.
#pragma once

#include <string>

class IPCListener {
 public:
  IPCListener() = default;
  ~IPCListener();
  IPCListener(const IPCListener&) = delete;
  IPCListener& operator=(const IPCListener&) = delete;

  // Removes any file at `path`, binds a Unix-domain socket there (backlog 8)
  // and makes the socket file readable and writable by everyone. 0, or -1
  // when already listening, the path is empty, or a step fails (logged).
  [[nodiscard]] int Listen(const std::string& path);
  // Binds 127.0.0.1:`port` (backlog 8). 0, or -1 for a port below 1 or a
  // failed step.
  [[nodiscard]] int ListenPort(int port);
  // Binds the first free loopback port at or above `first_port`, closing any
  // previous socket. The port bound, or -1 when none up to 65535 is free.
  [[nodiscard]] int ListenFirstFreePort(int first_port);
  // 1 when a connection waits within the time-out, else 0 (at once when closed).
  [[nodiscard]] int Wait();
  // An accepted descriptor (owned by the caller), or -1.
  [[nodiscard]] int Accept();
  void SetTimeout(int seconds, int microseconds);
  // Removes the socket file of a path endpoint, shuts the socket down and
  // closes it.
  void Close();
  int fd() const { return m_fd; }

 private:
  int BindPort(int port);

  int m_timeout_seconds = 3;
  int m_timeout_microseconds = 0;
  int m_fd = -1;
  std::string m_path;
};
