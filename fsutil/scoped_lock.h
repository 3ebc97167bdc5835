// The lock that guards work shared by threads and processes: a process
// mutex, then an exclusive flock on a lock file, both held for the object's
// life. The mutex comes first because flock does not exclude threads that
// share one descriptor.
#pragma once

#include <mutex>

class ScopedLock {
 public:
  // Locks `mutex`, then flocks `fd`; both must outlive the lock. A failed
  // flock is logged and shows in has_file_lock(); the mutex is held either way.
  ScopedLock(std::mutex& mutex, int fd);
  ~ScopedLock();
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  // False when the flock could not be taken.
  [[nodiscard]] bool has_file_lock() const { return m_has_file_lock; }

 private:
  std::mutex& m_mutex;
  int m_fd;
  bool m_has_file_lock = false;
};
