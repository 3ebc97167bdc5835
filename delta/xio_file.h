// The low-level file layer under the delta library: a descriptor handle whose
// calls report failures on standard error as "xio (line): call: text (errno)".
// Its calls go through the package's file layer (fsutil/fs_calls.h), where
// tests force failures with ScopedFsFault (fsutil/fs_fault.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace delta {

class XioFile {
 public:
  XioFile() = default;
  ~XioFile() { (void)close(); }
  XioFile(const XioFile&) = delete;
  XioFile& operator=(const XioFile&) = delete;

  // Opens `path` read-only. 0 or -1 (message "open").
  [[nodiscard]] int fd_open_read(const char* path);
  // Opens `path` write-only, created with mode 0644, truncated, in append mode,
  // so that asynchronous writes at offset 0 land at the end. 0 or -1.
  [[nodiscard]] int fd_open_write(const char* path);
  // One read call: bytes read, 0 at end of file, or -1 (message "read").
  [[nodiscard]] ssize_t fd_read(void* buf, size_t len);
  // One write call; its result as it stands, no message.
  [[nodiscard]] ssize_t fd_write(const void* buf, size_t len);
  // Seeks to `offset` from the start. 0 or -1 (message "lseek").
  [[nodiscard]] int fd_seek(uint64_t offset);
  // Stores the size of the open file into *size. 0 or -1 (message "fstat").
  [[nodiscard]] int fd_stat(uint64_t* size);
  // Flushes the file to disk; -1 when not open. 0 or -1 (message "fsync").
  [[nodiscard]] int fsync();
  // Turns append mode on or off (range copies need it off). 0 or -1 (message "fcntl").
  [[nodiscard]] int fd_set_append(bool on);
  // Closes when open; the close call's result, 0 when not open.
  int close();
  bool is_open() const { return m_fd >= 0; }
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace delta
