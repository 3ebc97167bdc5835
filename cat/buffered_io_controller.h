// What a buffered IO object asks before and tells after every transfer:
// whether to stop, how much it may move now, and how much it moved.
#pragma once

#include <cstddef>

namespace cat {

class BufferedIOController {
 public:
  virtual ~BufferedIOController() = default;
  // True makes the running transfer end with kIOStopped.
  [[nodiscard]] virtual bool ShouldStop() = 0;
  // How many of `wanted` bytes the next system call may move.
  [[nodiscard]] virtual size_t WriteAllowance(size_t wanted) = 0;
  [[nodiscard]] virtual size_t ReadAllowance(size_t wanted) = 0;
  // Called with the bytes each system call moved.
  virtual void AfterWrite(size_t bytes) = 0;
  virtual void AfterRead(size_t bytes) = 0;
};

}  // namespace cat
