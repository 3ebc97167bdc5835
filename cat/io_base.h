// The raw endpoint of the IO object family: a descriptor that can be read,
// written, synced, closed and waited on. Buffered objects own a clone.
#pragma once

#include <sys/types.h>

#include <memory>

namespace cat {

// Events of Wait; they combine.
inline constexpr int kWaitWritable = 1;
inline constexpr int kWaitReadable = 2;

class IOBase {
 public:
  virtual ~IOBase() = default;

  // One system call each: bytes transferred, or -1 with errno set.
  [[nodiscard]] virtual ssize_t Read(void* buffer, size_t length) = 0;
  [[nodiscard]] virtual ssize_t Write(const void* buffer, size_t length) = 0;
  // fsync of the descriptor: 0 or -1.
  [[nodiscard]] virtual int Sync() = 0;
  // Closes the descriptor and forgets it; the result of close(2).
  virtual int Close() = 0;
  // Waits up to `seconds` for `events`: 1 ready, 0 timed out, -1 error.
  [[nodiscard]] virtual int Wait(int events, int seconds) = 0;
  // A new endpoint object holding the same descriptor (not duplicated).
  [[nodiscard]] virtual std::unique_ptr<IOBase> Clone() const = 0;
};

}  // namespace cat
