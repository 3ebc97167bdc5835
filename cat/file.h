// cat::File: an endpoint over a file descriptor. It never closes the
// descriptor on its own; whoever opened it closes it (or calls Close).
#pragma once

#include <cstdint>

#include "cat/io_base.h"

namespace cat {

class File : public IOBase {
 public:
  explicit File(int fd = -1) : m_fd(fd) {}

  ssize_t Read(void* buffer, size_t length) override;
  ssize_t Write(const void* buffer, size_t length) override;
  int Sync() override;
  int Close() override;
  // A file is always ready.
  int Wait(int events, int seconds) override;
  std::unique_ptr<IOBase> Clone() const override;

  void SetFd(int fd) { m_fd = fd; }
  int fd() const { return m_fd; }
  bool Valid() const { return m_fd != -1; }
  // Moves to `offset` bytes from the start: 0 or -1.
  [[nodiscard]] int Seek(int64_t offset);
  // errno of the last failed call on this object, 0 when none failed.
  int LastErrno() const { return m_errno; }

 private:
  int Fail();
  int m_fd;
  int m_errno = 0;
};

}  // namespace cat
