// A file descriptor owned by a scope: closed on every way out, or earlier
// through Close() where the caller must see close()'s result.
#pragma once

#include <unistd.h>

class ScopedFd {
 public:
  // Takes ownership of `fd`; a negative value owns nothing.
  explicit ScopedFd(int fd) : m_fd(fd) {}
  ~ScopedFd() { (void)Close(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return m_fd; }
  // Returns close()'s result (0 when nothing is owned); the descriptor is
  // gone either way.
  int Close() {
    if (m_fd < 0) return 0;
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }

 private:
  int m_fd;
};
