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
  // Closes the destination and clears the path. 0.
  int Finish() override;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  XioFile m_file;
  XioRequest m_request;
};

}  // namespace delta
