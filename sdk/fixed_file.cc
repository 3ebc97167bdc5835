// The folders of fixed files are sticky and world-writable: another account
// may have put anything at the path first, and only its owner (or root) can
// remove it. Removing and creating afresh with O_EXCL|O_NOFOLLOW is
// therefore the only way to a file nobody else controls.
#include "sdk/fixed_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "fsutil/fs_calls.h"

namespace fixed_file {
namespace {

// Tries a few times: a process that races us to the same path makes one
// round fail with EEXIST or ENOENT.
constexpr int kAttempts = 8;
constexpr int kPollMs = 10;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool IsTrusted(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int OpenOrCreate(const std::string& path) {
  int err = EAGAIN;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = fs_open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) == 0 && IsTrusted(st) && st.st_nlink == 1) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);  // only the open was not to block (a fifo)
        return fd;
      }
      ::close(fd);
    }
    if (fd >= 0 || errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == EACCES || errno == EPERM) {
      // Not ours, or not a plain file: take the path back.
      if (fs_unlink(path.c_str()) != 0 && errno != ENOENT) {
        if (errno == EISDIR && fs_rmdir(path.c_str()) == 0) continue;
        return -1;
      }
      continue;
    }
    if (errno != ENOENT) return -1;
    const int created = fs_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (created >= 0) {
      (void)fs_fchmod(created, 0600);  // the umask may have taken bits away, never added any
      return created;
    }
    err = errno;
    if (err != EEXIST) return -1;
  }
  errno = err;
  return -1;
}

int OpenExisting(const std::string& path) {
  const int fd = fs_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno != ELOOP) return -1;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && IsTrusted(st)) return fd;
  if (fd >= 0) ::close(fd);
  if (fs_unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  errno = ENOENT;
  return -1;
}

bool StillNamedBy(int fd, const std::string& path) {
  struct stat held;
  struct stat named;
  if (fd < 0 || fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int LockWithin(int fd, int wait_ms) {
  const int64_t deadline = NowMs() + wait_ms;
  for (;;) {
    if (fs_flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return -1;
    if (NowMs() >= deadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

int OpenLocked(const std::string& path, int wait_ms) {
  const int64_t deadline = NowMs() + wait_ms;
  for (;;) {
    const int fd = OpenOrCreate(path);
    if (fd < 0) return -1;
    const int64_t left = deadline - NowMs();
    if (LockWithin(fd, left > 0 ? static_cast<int>(left) : 0) != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
    if (StillNamedBy(fd, path)) return fd;
    ::close(fd);  // replaced meanwhile: lock the file that is there now
  }
}

}  // namespace fixed_file
