// Fixed files of the package in folders every account can write to (lock
// files and marks in /tmp, pid files): used only when they are what the
// package made, otherwise replaced. A file is trusted when it is a regular
// file owned by root or by this process's effective uid and writable by no
// one else.
#pragma once

#include <sys/stat.h>

#include <string>

namespace fixed_file {

// Whether `st` describes a trusted fixed file.
[[nodiscard]] bool IsTrusted(const struct stat& st);

// Opens `path` read-write without following a link, creating it with
// O_EXCL and mode 0600 when missing. A file that is not trusted (a link, a
// folder, another account's file, one others may write) is removed first.
// The descriptor (close-on-exec), or -1 with errno set.
[[nodiscard]] int OpenOrCreate(const std::string& path);

// Opens an existing `path` read-only without following a link. A file that
// is not trusted is removed and reported as missing. The descriptor, or -1
// with errno set (ENOENT when missing or removed).
[[nodiscard]] int OpenExisting(const std::string& path);

// Whether `fd` is still the file that `path` names.
[[nodiscard]] bool StillNamedBy(int fd, const std::string& path);

// Takes an exclusive flock on `fd`, waiting at most `wait_ms` milliseconds
// (0: try once). 0, or -1 with errno EWOULDBLOCK when the time ran out.
[[nodiscard]] int LockWithin(int fd, int wait_ms);

// Opens (OpenOrCreate) and exclusively locks `path` within `wait_ms`
// milliseconds. When the path has come to name another file by the time
// the lock is held (another process replaced a bad file meanwhile), the
// lock is dropped and taken again on the new file. The locked descriptor,
// or -1 with errno set (EWOULDBLOCK when the time ran out).
[[nodiscard]] int OpenLocked(const std::string& path, int wait_ms);

}  // namespace fixed_file
