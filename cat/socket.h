// cat::Socket: an endpoint over a stream socket, and the functions that
// create and connect TCP sockets. Like cat::File it never closes on its own.
#pragma once

#include <cstdint>
#include <string>

#include "cat/io_base.h"

namespace cat {

class Socket : public IOBase {
 public:
  explicit Socket(int fd = -1) : m_fd(fd) {}

  // recv and send without flags.
  ssize_t Read(void* buffer, size_t length) override;
  ssize_t Write(const void* buffer, size_t length) override;
  int Sync() override;
  int Close() override;
  // Waits for readability (kWaitReadable), writability (kWaitWritable) and
  // always for an exceptional condition, which answers -1.
  int Wait(int events, int seconds) override;
  std::unique_ptr<IOBase> Clone() const override;

  bool Valid() const { return m_fd != -1; }
  // Shuts down both directions: 0 or -1.
  int Shutdown();
  void SetFd(int fd) { m_fd = fd; }
  int fd() const { return m_fd; }
  // SO_LINGER on with `seconds`: 0 or -1.
  [[nodiscard]] int SetLinger(int seconds);
  // true clears O_NONBLOCK, false sets it: 0 or -1.
  [[nodiscard]] int SetBlocking(bool blocking);
  int LastErrno() const { return m_errno; }

 private:
  int Fail();
  int m_fd;
  int m_errno = 0;
};

// Connects a new IPv6 (IPv4) stream socket to `host`:`port`, trying every
// resolved address in order. `timeout_seconds` 0 connects in blocking mode;
// otherwise the socket is non-blocking and a connect in progress may take
// that long. A non-zero `*cancel` (when given) gives up. Returns the
// connected descriptor, or -1 with the socket closed.
[[nodiscard]] int ConnectIPv6(const std::string& host, uint16_t port, int timeout_seconds, const int* cancel);
[[nodiscard]] int ConnectIPv4(const std::string& host, uint16_t port, int timeout_seconds, const int* cancel);

// A new unconnected IPv4 stream socket with the given blocking mode and
// linger seconds; null on failure. The caller closes it.
[[nodiscard]] std::unique_ptr<Socket> CreateIPv4Socket(bool blocking, int linger_seconds);

}  // namespace cat
