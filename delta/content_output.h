// The interface of everything a file reader hands its content to: copies,
// digests, signatures and deltas.
#pragma once

#include <cstddef>
#include <cstdint>

namespace delta {

// A reader calls Open once before the first chunk, then Write and Flush for
// every chunk (the chunk buffer stays untouched until Flush returns), then
// Finish once. Each returns 0 or a negative code.
class ContentOutput {
 public:
  virtual ~ContentOutput() = default;
  [[nodiscard]] virtual int Open() = 0;
  [[nodiscard]] virtual int Write(const uint8_t* data, size_t length) = 0;
  [[nodiscard]] virtual int Flush() = 0;
  [[nodiscard]] virtual int Finish() = 0;
};

}  // namespace delta
