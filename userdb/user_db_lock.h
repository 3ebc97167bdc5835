// The scoped lock around every user-database operation: the manager's mutex
// (threads of this process), then an exclusive flock on the shared lock file
// (other processes of the package). Released in the reverse order.
#pragma once

#include <optional>
#include <string>

#include "fsutil/scoped_lock.h"
#include "userdb/sql_statement.h"

class UserDbLock {
 public:
  // Takes the lock when the manager is open.
  UserDbLock();
  UserDbLock(const UserDbLock&) = delete;
  UserDbLock& operator=(const UserDbLock&) = delete;

  // Whether the manager is open and both the mutex and the file lock are
  // held; when not, logs "UserManager::<operation>: database is not open".
  bool CheckOpen(const char* operation) const;

 private:
  std::optional<ScopedLock> m_lock;
  bool m_is_open = false;
};

// Prepares `sql` into `*stmt` for `operation`, which holds `guard`. 0, or -1
// after logging that the database is not open or that the statement did not
// prepare.
[[nodiscard]] int PrepareUnderLock(const UserDbLock& guard, const char* operation, const std::string& sql,
                                   userdb::SqlStatement* stmt);
