// SimpleFileReader: feeds one plain file to the outputs.
#pragma once

#include <string>

#include "delta/file_reader.h"

namespace delta {

class SimpleFileReader : public FileReader {
 public:
  void SetSource(const std::string& path) { m_source = path; }
  // -1 for an empty source path; 0 at once when there is no output; else as
  // FileReader::Read (-2 when the source cannot be opened or read).
  int Read() override;
  uint64_t bytes_read() const { return m_count; }

 private:
  int ReadStep();

  std::string m_source;
  uint64_t m_count = 0;
};

}  // namespace delta
