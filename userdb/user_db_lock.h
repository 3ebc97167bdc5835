// The scoped lock around every user-database operation: the manager's mutex
// (threads of this process), then an exclusive flock on the shared lock file
// (other processes of the package). Released in the reverse order.
//
// The lock file lives in a folder every account can write to, so it is used
// only while it is a file the package made (sdk/fixed_file.h); the flock is
// waited for at most UserManager::m_lock_wait_seconds. A thread that holds
// the lock may run other operations: their own lock is then a no-op, so a
// multi-step operation (SelfCheck) keeps one lock around all its steps.
#pragma once

#include <string>

#include "userdb/sql_statement.h"

class UserDbLock {
 public:
  // Takes the lock when the manager is open.
  UserDbLock();
  ~UserDbLock();
  UserDbLock(const UserDbLock&) = delete;
  UserDbLock& operator=(const UserDbLock&) = delete;

  // Whether the manager is open and both the mutex and the file lock are
  // held; when not, logs "UserManager::<operation>: database is not open".
  bool CheckOpen(const char* operation) const;

 private:
  bool m_is_outermost = false;
  bool m_has_mutex = false;
  bool m_has_file_lock = false;
};

// Prepares `sql` into `*stmt` for `operation`, which holds `guard`. 0, or -1
// after logging that the database is not open or that the statement did not
// prepare.
[[nodiscard]] int PrepareUnderLock(const UserDbLock& guard, const char* operation, const userdb::SqlText& sql,
                                   userdb::SqlStatement* stmt);
