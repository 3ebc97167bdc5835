// The scoped lock around every user-database operation: the manager's mutex
// (threads of this process), then an exclusive flock on the shared lock file
// (other processes of the package). Released in the reverse order.
#pragma once

#include <optional>

#include "fsutil/scoped_lock.h"

class UserDbLock {
 public:
  // Takes the lock when the manager is open; `is_open()` tells whether it is
  // and both the mutex and the file lock are held.
  UserDbLock();
  UserDbLock(const UserDbLock&) = delete;
  UserDbLock& operator=(const UserDbLock&) = delete;

  bool is_open() const { return m_is_open; }

 private:
  std::optional<ScopedLock> m_lock;
  bool m_is_open = false;
};
