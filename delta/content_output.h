// The interface of everything a file reader hands its content to: copies,
// digests, signatures and deltas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace delta {

// A reader calls Open once before the first chunk, then Write and Flush for
// every chunk (the chunk buffer stays untouched until Flush returns), then
// Finish once. Each returns 0 or a negative code. A read step that fails or
// is cancelled calls Abandon instead of Finish (also after Finish).
class ContentOutput {
 public:
  virtual ~ContentOutput() = default;
  [[nodiscard]] virtual int Open() = 0;
  [[nodiscard]] virtual int Write(const uint8_t* data, size_t length) = 0;
  [[nodiscard]] virtual int Flush() = 0;
  [[nodiscard]] virtual int Finish() = 0;
  // Drops an output that will not be complete: waits for a write still in
  // flight, closes the file and removes it. Nothing is finished as if whole.
  virtual void Abandon() = 0;
};

// Removes the file of an abandoned output, keeping errno (which tells the
// caller why the read step failed).
void RemoveOutputFile(const std::string& path);

}  // namespace delta
