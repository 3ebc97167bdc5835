/*
 * Takes the process mutex and then the flock in the constructor, and releases them in reverse
 * order in the destructor.
 */
#include "fsutil/scoped_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"

namespace {
constexpr char kComponent[] = "utility_debug";
}  // namespace

ScopedLock::ScopedLock(std::mutex& mutex, int fd) : m_mutex(mutex), m_fd(fd) {
  m_mutex.lock();
  m_has_file_lock = fs_flock(m_fd, LOCK_EX) == 0;
  if (!m_has_file_lock) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): flock(%d, LOCK_EX): %s\n", m_fd, strerror(errno));
  }
}

ScopedLock::~ScopedLock() {
  // The flock is undone only if it was taken; the mutex is released last, mirroring the
  // constructor.
  if (m_has_file_lock) (void)fs_flock(m_fd, LOCK_UN);  // released at close anyway
  m_mutex.unlock();
}
