// XioFile: logged file-layer calls over one descriptor.
#include "delta/xio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "delta/xio_log.h"
#include "fsutil/fs_calls.h"

namespace delta {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");

int XioFile::fd_open_read(const char* path) {
  (void)close();
  int fd = fs_open(path, O_RDONLY | O_LARGEFILE);
  if (fd < 0) {
    XIO_LOG_ERRNO("open");
    return -1;
  }
  m_fd = fd;
  return 0;
}

int XioFile::fd_open_write(const char* path) {
  (void)close();
  // Emptied by hand, and only when not empty already: truncating an empty
  // file (as O_TRUNC does) makes ext4 flush it to disk when it is closed,
  // which costs a synchronous write for every fresh temporary file.
  int fd = fs_open(path, O_WRONLY | O_CREAT | O_APPEND | O_LARGEFILE, 0644);
  if (fd < 0) {
    XIO_LOG_ERRNO("open");
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_size != 0 && fs_ftruncate(fd, 0) != 0)) {
    XIO_LOG_ERRNO("open");
    ::close(fd);
    return -1;
  }
  m_fd = fd;
  return 0;
}

ssize_t XioFile::fd_read(void* buf, size_t len) {
  const ssize_t n = fs_read(m_fd, buf, len);
  if (n < 0) XIO_LOG_ERRNO("read");
  return n;
}

ssize_t XioFile::fd_write(const void* buf, size_t len) { return fs_write(m_fd, buf, len); }

int XioFile::fd_seek(uint64_t offset) {
  if (::lseek64(m_fd, static_cast<off64_t>(offset), SEEK_SET) < 0) {
    XIO_LOG_ERRNO("lseek");
    return -1;
  }
  return 0;
}

int XioFile::fd_stat(uint64_t* size) {
  struct stat64 st;
  if (::fstat64(m_fd, &st) != 0) {
    XIO_LOG_ERRNO("fstat");
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int XioFile::fd_set_append(bool on) {
  int flags = ::fcntl(m_fd, F_GETFL);
  if (flags < 0 || ::fcntl(m_fd, F_SETFL, on ? (flags | O_APPEND) : (flags & ~O_APPEND)) != 0) {
    XIO_LOG_ERRNO("fcntl");
    return -1;
  }
  return 0;
}

int XioFile::fsync() {
  if (m_fd < 0) return -1;
  if (fs_fsync(m_fd) != 0) {
    XIO_LOG_ERRNO("fsync");
    return -1;
  }
  return 0;
}

int XioFile::close() {
  if (m_fd < 0) return 0;
  int rc = ::close(m_fd);
  m_fd = -1;
  return rc;
}

}  // namespace delta
