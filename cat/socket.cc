/*
 * Socket's methods are each one system call on the stored descriptor, with errno kept in m_errno
 * through Fail. The connect helpers create a socket, set its blocking mode from the timeout,
 * resolve the host with getaddrinfo and try each address in turn. In non-blocking mode a connect
 * in progress is finished by WaitForConnect, which polls in 800 ms slices so that the cancel flag
 * is checked between them. On failure ConnectFamily closes the socket it made, so callers get a
 * connected descriptor or -1; CreateIPv4Socket likewise closes its socket when setting the mode or
 * linger fails.
 */
#include "cat/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "fsutil/fs_calls.h"

namespace cat {
namespace {

// Poll slice in microseconds: divided by 1000 for poll, and added to the time used after each poll
// that times out.
constexpr int kConnectPollMicros = 800000;

bool Cancelled(const int* cancel) { return cancel != nullptr && *cancel != 0; }

int SetBlockingFd(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0 ? 0 : -1;
}

// Waits for a connect in progress within `timeout_seconds`, polling in
// 800 ms steps so that a cancel request is seen. 0 when connected.
int WaitForConnect(int fd, int timeout_seconds, const int* cancel) {
  const int64_t budget = static_cast<int64_t>(timeout_seconds) * 1000000;
  // A timeout of zero or less gives up at once.
  if (budget <= 0) return -1;
  int64_t used = 0;
  for (;;) {
    if (Cancelled(cancel)) return -1;
    pollfd p{fd, POLLOUT | POLLPRI, 0};
    int rc = poll(&p, 1, kConnectPollMicros / 1000);
    if (rc < 0) {
      // An interrupted poll is retried without counting time.
      if (errno == EINTR) continue;
      return -1;
    }
    if (rc == 0) {
      used += kConnectPollMicros;
      // Only polls that timed out count: with 5 seconds, six slices use 4.8 s and the seventh
      // reaches 5.6 s, which ends the wait.
      if (used >= budget) return -1;
      continue;
    }
    // An exceptional condition or an invalid descriptor counts as failure.
    if ((p.revents & (POLLPRI | POLLNVAL)) != 0) return -1;
    // A failed connect reports POLLERR/POLLHUP; SO_ERROR tells which.
    int pending = 0;
    socklen_t len = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0) return -1;
    return (p.revents & POLLOUT) != 0 ? 0 : -1;
  }
}

int Connect(int fd, const std::string& host, uint16_t port, int timeout_seconds, const int* cancel) {
  // A zero timeout means blocking, so connect returns only when done and never with EINPROGRESS.
  if (SetBlockingFd(fd, timeout_seconds == 0) != 0) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return -1;
  int rc = -1;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // The flag is checked before each address, so a flag already set fails before any attempt.
    if (Cancelled(cancel)) break;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      rc = 0;
      break;
    }
    // Any other connect error, or a failed wait, moves on to the next address; rc stays -1 when
    // none works.
    if (errno == EINPROGRESS) {
      rc = WaitForConnect(fd, timeout_seconds, cancel);
      if (rc == 0) break;
    }
  }
  // The list is freed on every path once getaddrinfo has succeeded.
  freeaddrinfo(list);
  return rc;
}

int ConnectFamily(int family, const std::string& host, uint16_t port, int timeout_seconds, const int* cancel) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (Connect(fd, host, port, timeout_seconds, cancel) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int Socket::Fail() {
  m_errno = errno;
  return -1;
}

ssize_t Socket::Read(void* buffer, size_t length) {
  ssize_t n = ::recv(m_fd, buffer, length, 0);
  return n < 0 ? Fail() : n;
}

ssize_t Socket::Write(const void* buffer, size_t length) {
  // MSG_NOSIGNAL: a closed peer is an error to report, not a signal.
  ssize_t n = ::send(m_fd, buffer, length, MSG_NOSIGNAL);
  return n < 0 ? Fail() : n;
}

int Socket::Sync() { return fs_fsync(m_fd) == 0 ? 0 : Fail(); }

int Socket::Close() {
  int rc = ::close(m_fd);
  m_fd = -1;
  return rc == 0 ? 0 : Fail();
}

// poll with the same three sets as select (read, write, exception), which
// also serves descriptors past FD_SETSIZE.
int Socket::Wait(int events, int seconds) {
  // POLLPRI is always requested, so an exceptional condition is reported even when neither
  // direction is asked for.
  pollfd p{m_fd, POLLPRI, 0};
  if ((events & kWaitReadable) != 0) p.events |= POLLIN;
  if ((events & kWaitWritable) != 0) p.events |= POLLOUT;
  // Seconds are passed to poll as milliseconds.
  int rc = ::poll(&p, 1, seconds * 1000);
  if (rc < 0) return Fail();
  if (rc == 0) return 0;
  if ((p.revents & POLLNVAL) != 0) {
    // errno is set so that Fail records a code for LastErrno.
    errno = EBADF;
    return Fail();
  }
  if ((p.revents & POLLPRI) != 0) {
    errno = EIO;
    return Fail();
  }
  // Hang-up and error count as ready, as select reports them: the next
  // recv or send tells what happened.
  return 1;
}

std::unique_ptr<IOBase> Socket::Clone() const { return std::make_unique<Socket>(m_fd); }

int Socket::Shutdown() { return ::shutdown(m_fd, SHUT_RDWR) == 0 ? 0 : Fail(); }

int Socket::SetLinger(int seconds) {
  // With linger on, a later close waits up to `seconds` for unsent data.
  linger l{1, seconds};
  return ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : Fail();
}

int Socket::SetBlocking(bool blocking) { return SetBlockingFd(m_fd, blocking) == 0 ? 0 : Fail(); }

int ConnectIPv6(const std::string& host, uint16_t port, int timeout_seconds, const int* cancel) {
  return ConnectFamily(AF_INET6, host, port, timeout_seconds, cancel);
}

int ConnectIPv4(const std::string& host, uint16_t port, int timeout_seconds, const int* cancel) {
  return ConnectFamily(AF_INET, host, port, timeout_seconds, cancel);
}

std::unique_ptr<Socket> CreateIPv4Socket(bool blocking, int linger_seconds) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto s = std::make_unique<Socket>(fd);
  // Either failure closes the new descriptor before null is returned, so it does not stay open.
  if (s->SetBlocking(blocking) != 0 || s->SetLinger(linger_seconds) != 0) {
    s->Close();
    return nullptr;
  }
  return s;
}

}  // namespace cat
