/*
 * Thin wrappers that turn each File call into one descriptor call (fs_read, fs_write and fs_fsync,
 * or close and lseek directly), answering -1 on failure and keeping errno in m_errno for
 * LastErrno.
 */
#include "cat/file.h"

#include <unistd.h>

#include <cerrno>

#include "fsutil/fs_calls.h"

namespace cat {

// Called right after the failing call, before anything else can change errno.
int File::Fail() {
  m_errno = errno;
  return -1;
}

ssize_t File::Read(void* buffer, size_t length) {
  ssize_t n = fs_read(m_fd, buffer, length);
  return n < 0 ? Fail() : n;
}

ssize_t File::Write(const void* buffer, size_t length) {
  ssize_t n = fs_write(m_fd, buffer, length);
  return n < 0 ? Fail() : n;
}

int File::Sync() { return fs_fsync(m_fd) == 0 ? 0 : Fail(); }

int File::Close() {
  int rc = ::close(m_fd);
  // The descriptor is forgotten even when close fails, and Valid() then answers false.
  m_fd = -1;
  return rc == 0 ? 0 : Fail();
}

int File::Wait(int /*events*/, int /*seconds*/) { return 1; }

// The clone holds the same descriptor number, so closing through either closes it for both.
std::unique_ptr<IOBase> File::Clone() const { return std::make_unique<File>(m_fd); }

int File::Seek(int64_t offset) {
  // lseek returns the new offset, so success is checked as equality with the requested offset.
  return ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) ? 0 : Fail();
}

}  // namespace cat
