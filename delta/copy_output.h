// CopyOutput: writes the content to one destination file with asynchronous
// writes straight from the reader's chunk buffer.
#pragma once

#include <string>

#include "delta/content_output.h"
#include "delta/xio_file.h"
#include "delta/xio_request.h"

namespace delta {

class CopyOutput : public ContentOutput {
 public:
  explicit CopyOutput(std::string path) : m_path(std::move(path)) {}
  // Creates or empties the destination (mode 0644). 0 or -1.
  int Open() override;
  // Starts writing the chunk. 0 or -1.
  int Write(const uint8_t* data, size_t length) override;
  // Waits until the chunk is on file. 0, or -1 with errno from the write.
  int Flush() override;
  // Closes the destination. 0.
  int Finish() override;
  void Abandon() override;

  // Results of CopyRange besides 0 and -1.
  static constexpr int kRangeUnsupported = 1;  // nothing copied; use Write and Flush
  static constexpr int kSourceEnded = 2;       // `source` ended first; *copied bytes went out
  // Appends `length` bytes of `source` from `offset` inside the kernel,
  // without passing them through memory. 0, kRangeUnsupported,
  // kSourceEnded, or -1 with errno when writing failed.
  [[nodiscard]] int CopyRange(XioFile* source, uint64_t offset, size_t length, size_t* copied);
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  XioFile m_file;
  XioRequest m_request;  // after the file: waited for before the file closes
  uint64_t m_size = 0;     // bytes on file so far
  size_t m_pending = 0;    // bytes of the write in flight
  bool m_append = true;    // append mode is on (asynchronous writes need it)
};

}  // namespace delta
