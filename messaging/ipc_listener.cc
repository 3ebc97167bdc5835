// Listening sockets of the package's daemons. A path endpoint is
// world-writable by design; daemons that answer on one check their peer's
// credentials where an answer is not for everyone.
#include "messaging/ipc_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"

namespace {

constexpr const char* kLog = "ipc_debug";
constexpr int kBacklog = 8;

// errno is saved before anything else runs, so the logged value is that of the failing call.
void LogErrno(const char* step) {
  const int err = errno;
  TESS_ERROR(kLog, "[ERROR] ipc(%d): %s: %s (%d)\n", step, strerror(err), err);
}

}  // namespace

IPCListener::~IPCListener() { Close(); }

// Returns 0 once bound to `path`, else -1: when already listening, for an empty path, or for one
// as long as sun_path or longer, which keeps room for the terminating zero the zeroed address
// supplies.
int IPCListener::Listen(const std::string& path) {
  if (m_fd >= 0 || path.empty()) return -1;
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return -1;
  (void)fs_unlink(path.c_str());  // a stale socket file from an earlier run
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LogErrno("socket");
    return -1;
  }
  const int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    LogErrno("bind");
    ::close(fd);
    return -1;
  }
  // Once bind has succeeded the socket file exists, so each later failure removes it again.
  if (::listen(fd, kBacklog) != 0) {
    LogErrno("listen");
    ::close(fd);
    (void)fs_unlink(path.c_str());
    return -1;
  }
  // Mode 0666 lets any local user connect.
  if (fs_chmod(path.c_str(), 0666) != 0) {
    LogErrno("chmod");
    ::close(fd);
    (void)fs_unlink(path.c_str());
    return -1;
  }
  m_fd = fd;
  // m_path is set only on success; Close unlinks the socket file only when m_path is non-empty.
  m_path = path;
  TESS_DEBUG(kLog, "[DEBUG] ipc(%d): listening on domain socket '%s'\n", path.c_str());
  return 0;
}

// Binds the existing m_fd to `port` on the loopback address only; the caller must already have
// made the socket.
int IPCListener::BindPort(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    LogErrno("bind");
    return -1;
  }
  return 0;
}

int IPCListener::ListenPort(int port) {
  // Already listening, or a port outside 1..65535, gives -1; each later failure goes through
  // Close, which resets m_fd to -1, and m_path stays empty, so no file is unlinked.
  if (m_fd >= 0 || port < 1 || port > 65535) return -1;
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    LogErrno("socket");
    return -1;
  }
  const int on = 1;
  (void)setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (BindPort(port) != 0) {
    Close();
    return -1;
  }
  if (::listen(m_fd, kBacklog) != 0) {
    LogErrno("listen");
    Close();
    return -1;
  }
  TESS_DEBUG(kLog, "[DEBUG] ipc(%d): listening on port %d\n", port);
  return 0;
}

int IPCListener::ListenFirstFreePort(int first_port) {
  Close();
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    LogErrno("socket");
    return -1;
  }
  // A failed bind leaves the socket unbound, so the same socket tries the next port; starting at
  // 65534 tries 65534 and 65535, then gives up.
  int port = first_port < 1 ? 1 : first_port;
  for (;; ++port) {
    if (port >= 65536) {
      TESS_ERROR(kLog, "[ERROR] ipc(%d): Port number exceeds 65536\n");
      TESS_ERROR(kLog, "[ERROR] ipc(%d): find available port failed.\n");
      Close();
      return -1;
    }
    TESS_INFO(kLog, "[INFO] ipc(%d): Try to bind port: %d\n", port);
    if (BindPort(port) == 0) break;
    TESS_INFO(kLog, "[INFO] ipc(%d): Bind port %d failed, try next one\n", port);
  }
  TESS_INFO(kLog, "[INFO] ipc(%d): Bind port %d success\n", port);
  if (::listen(m_fd, kBacklog) != 0) {
    LogErrno("listen");
    Close();
    return -1;
  }
  TESS_INFO(kLog, "[INFO] ipc(%d): listening on port %d\n", port);
  // Returns the bound port rather than 0.
  return port;
}

// 1 when a connection is waiting; 0 when not listening, on timeout, on a poll error, or when the
// readiness is not for reading.
int IPCListener::Wait() {
  if (m_fd < 0) return 0;
  // poll rather than select: a descriptor number past FD_SETSIZE is fine.
  pollfd listening{m_fd, POLLIN, 0};
  // For example 2 seconds and 500000 microseconds give 2500 ms; a negative total makes poll wait
  // without limit.
  const int milliseconds = m_timeout_seconds * 1000 + m_timeout_microseconds / 1000;
  // An interrupting signal also answers 0, so that the caller can look at
  // its flags (a daemon's stop request).
  return ::poll(&listening, 1, milliseconds) > 0 && (listening.revents & POLLIN) != 0 ? 1 : 0;
}

int IPCListener::Accept() {
  if (m_fd < 0) return -1;
  // The peer address is not collected; -1 when closed or when accept4 fails, else a close-on-exec
  // descriptor.
  return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void IPCListener::SetTimeout(int seconds, int microseconds) {
  m_timeout_seconds = seconds;
  m_timeout_microseconds = microseconds;
}

void IPCListener::Close() {
  if (m_fd < 0) return;
  if (!m_path.empty()) {
    sockaddr_un bound{};
    socklen_t size = sizeof(bound);
    // The path is read back from the socket itself; a name whose first byte is zero names no file,
    // so nothing is unlinked.
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
      const int err = errno;
      TESS_ERROR(kLog, "[ERROR] ipc(%d): getsockname: %s (%d).\n", strerror(err), err);
    } else if (bound.sun_path[0] != '\0') {
      (void)fs_unlink(bound.sun_path);  // already gone is fine
    }
  }
  (void)::shutdown(m_fd, SHUT_RDWR);
  ::close(m_fd);
  m_fd = -1;
  m_path.clear();
}
