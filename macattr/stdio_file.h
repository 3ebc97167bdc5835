// A stdio stream over the file layer that closes itself, with the descriptor
// under it for positioned reads.
#pragma once

#include <cstdio>
#include <string>

class StdioFile {
 public:
  StdioFile() = default;
  ~StdioFile();
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;

  // Opens `path` with the fopen `mode`. Returns 0, or -1 when already open or
  // when the file cannot be opened (logged).
  [[nodiscard]] int Open(const std::string& path, const char* mode);

  FILE* stream() const { return m_fp; }
  int fd() const { return m_fd; }
  bool is_open() const { return m_fp != nullptr; }

 private:
  FILE* m_fp = nullptr;
  int m_fd = -1;
};
