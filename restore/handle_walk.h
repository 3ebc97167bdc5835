// Small pieces of the restore's work relative to folder descriptors: an
// owned, movable descriptor, one folder opened or made without following a
// link, and errno turned into the restore's results.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "restore/outcome.h"

namespace restore {

// A descriptor owned by one holder at a time; closed when dropped.
class WalkFd {
 public:
  WalkFd() = default;
  explicit WalkFd(int fd) : m_fd(fd) {}
  ~WalkFd() { Reset(); }
  WalkFd(WalkFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  WalkFd& operator=(WalkFd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  WalkFd(const WalkFd&) = delete;
  WalkFd& operator=(const WalkFd&) = delete;
  int get() const { return m_fd; }
  int Release() { return std::exchange(m_fd, -1); }
  void Reset() {
    if (m_fd >= 0) (void)::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// OpenOrMakeFolder made the folder itself.
constexpr int kMadeFolder = 1;

// Opens the folder `name` of `dir` without following a link, making it with
// `mode` (less the umask) when it is missing. Returns 0 when it was there,
// kMadeFolder when made here, kInTheWay when a link or something other than
// a folder stands there, kNoSpace or kFailed.
[[nodiscard]] int OpenOrMakeFolder(int dir, const std::string& name, mode_t mode, WalkFd* folder);

// Removes the entry `name` of `dir` with everything below it, never
// following a link. 0 (also when nothing was there) or the first failure.
int RemoveTreeAt(int dir, const std::string& name);

// The restore's result for a failed call's errno: kNoSpace for a full
// volume or quota, kFailed otherwise.
int CodeOfErrno(int err);

}  // namespace restore
