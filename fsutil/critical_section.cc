/*
 * Enter and Leave take and release either the given mutex or an exclusive flock on the descriptor,
 * chosen by whether a mutex was given. m_entered makes both calls idempotent, so the destructor's
 * Leave does nothing after an explicit one.
 */
#include "fsutil/critical_section.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"

namespace {
constexpr char kComponent[] = "utility_debug";
}  // namespace

int CriticalSection::Enter() {
  if (m_entered) return 0;
  if (m_mutex != nullptr) {
    m_mutex->lock();
  } else {
    if (fs_flock(m_fd, LOCK_EX) != 0) {
      TESS_ERROR(kComponent, "[ERROR] utility(%d): flock(%d, LOCK_EX): %s\n", m_fd, strerror(errno));
      return -1;
    }
  }
  // Set only once the lock is held, so after a failed flock, Leave and the destructor do nothing.
  m_entered = true;
  TESS_DEBUG(kComponent, "[DEBUG] utility(%d): entering critical section\n");
  return 0;
}

void CriticalSection::Leave() {
  if (!m_entered) return;
  TESS_DEBUG(kComponent, "[DEBUG] utility(%d): leaving critical section\n");
  if (m_mutex != nullptr) {
    m_mutex->unlock();
  } else {
    (void)fs_flock(m_fd, LOCK_UN);  // closing the descriptor would release it as well
  }
  m_entered = false;
}
