// Opening and closing of the converter's streams.
#include "macattr/stdio_file.h"

#include <cerrno>
#include <cstring>

#include "fsutil/fs_stdio.h"
#include "fsutil/logger.h"

StdioFile::~StdioFile() {
  if (m_fp != nullptr) (void)std::fclose(m_fp);  // writers flush and check before this
}

int StdioFile::Open(const std::string& path, const char* mode) {
  if (m_fp != nullptr) return -1;
  int fd = -1;
  FILE* fp = fs_fopen(path.c_str(), mode, &fd);
  if (fp == nullptr) {
    TESS_ERROR("adouble_debug", "[ERROR] file-converter(%d): fopen(%s): %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  m_fp = fp;
  m_fd = fd;
  return 0;
}
