#include "fsutil/scoped_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "fsutil/logger.h"

namespace {
constexpr char kComponent[] = "utility_debug";
}  // namespace

ScopedLock::ScopedLock(std::mutex& mutex, int fd) : m_mutex(mutex), m_fd(fd) {
  m_mutex.lock();
  int rc;
  while ((rc = flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  m_has_file_lock = rc == 0;
  if (!m_has_file_lock) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): flock(%d, LOCK_EX): %s\n", m_fd, strerror(errno));
  }
}

ScopedLock::~ScopedLock() {
  if (m_has_file_lock) (void)flock(m_fd, LOCK_UN);  // released at close anyway
  m_mutex.unlock();
}
