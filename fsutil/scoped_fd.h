// A file descriptor owned by a scope: closed on every way out, or earlier
// through Close() where the caller must see close()'s result.
#pragma once

#include <unistd.h>

#include <utility>

class ScopedFd {
 public:
  ScopedFd() = default;
  // Takes ownership of `fd`; a negative value owns nothing.
  explicit ScopedFd(int fd) : m_fd(fd) {}
  ~ScopedFd() { (void)Close(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ScopedFd(ScopedFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  int get() const { return m_fd; }
  bool is_open() const { return m_fd >= 0; }
  // Closes what is owned (result ignored) and takes `fd` instead.
  void reset(int fd = -1) {
    (void)Close();
    m_fd = fd;
  }
  // Gives up ownership without closing.
  int release() { return std::exchange(m_fd, -1); }
  // Returns close()'s result (0 when nothing is owned); the descriptor is
  // gone either way.
  int Close() {
    if (m_fd < 0) return 0;
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }

 private:
  int m_fd = -1;
};
