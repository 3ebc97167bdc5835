// CopyOutput: writes the content to one destination file straight from the
// reader's chunk buffer, asynchronously unless a chunk is small.
#pragma once

#include <cstdint>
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

  // Writes `length` bytes before it returns, never through the asynchronous
  // writer: for data that is only valid during the call (a mapped view). 0,
  // or -1 with errno.
  [[nodiscard]] int WriteNow(const uint8_t* data, size_t length);
  // Results of CloneRange besides 0 and -1.
  static constexpr int kCloneUnsupported = 1;  // nothing cloned; copy the bytes instead
  // Appends `length` bytes of `source` from `offset` as a reference to the
  // source's blocks, without copying them, where the file system can (Btrfs,
  // XFS). The offset, the length and size() must be multiples of the file
  // system's block. 0, kCloneUnsupported, or -1 with errno.
  [[nodiscard]] int CloneRange(XioFile* source, uint64_t offset, uint64_t length);
  // Bytes on file so far.
  uint64_t size() const { return m_size; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  XioFile m_file;
  XioRequest m_request;  // after the file: waited for before the file closes
  uint64_t m_size = 0;     // bytes on file so far
  size_t m_pending = 0;    // bytes of the write in flight
};

}  // namespace delta
