// XioFile: logged system calls over one descriptor, and the write fault seam.
#include "delta/xio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "delta/xio_log.h"

namespace delta {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");

namespace {

std::atomic<int> g_fail_countdown{0};
std::atomic<int> g_fail_errno{0};
std::atomic<bool> g_fail_fired{false};

}  // namespace

void xio_fail_nth_write(int nth, int err) {
  g_fail_fired = false;
  g_fail_errno = err;
  g_fail_countdown = nth;
}

bool xio_fault_fired() { return g_fail_fired; }

int xio_fault_take_write() {
  int left = g_fail_countdown.load();
  while (left > 0) {
    if (g_fail_countdown.compare_exchange_weak(left, left - 1)) {
      if (left == 1) {
        g_fail_fired = true;
        return g_fail_errno;
      }
      return 0;
    }
  }
  return 0;
}

ssize_t fd_write_raw(int fd, const void* buf, size_t len) {
  if (int err = xio_fault_take_write(); err != 0) {
    errno = err;
    return -1;
  }
  return ::write(fd, buf, len);
}

int XioFile::fd_open_read(const char* path) {
  (void)close();
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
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
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_LARGEFILE, 0644);
  if (fd < 0) {
    XIO_LOG_ERRNO("open");
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    XIO_LOG_ERRNO("open");
    ::close(fd);
    return -1;
  }
  m_fd = fd;
  return 0;
}

ssize_t XioFile::fd_read(void* buf, size_t len) {
  ssize_t n;
  do {
    n = ::read(m_fd, buf, len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) XIO_LOG_ERRNO("read");
  return n;
}

ssize_t XioFile::fd_write(const void* buf, size_t len) { return fd_write_raw(m_fd, buf, len); }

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

ssize_t XioFile::fd_copy_range(XioFile* src, uint64_t* src_offset, uint64_t* dst_offset, size_t len) {
  if (int err = xio_fault_take_write(); err != 0) {
    errno = err;
    return -1;
  }
  loff_t in = static_cast<loff_t>(*src_offset), out = static_cast<loff_t>(*dst_offset);
  ssize_t n;
  do {
    n = ::copy_file_range(src->m_fd, &in, m_fd, &out, len, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    *src_offset = static_cast<uint64_t>(in);
    *dst_offset = static_cast<uint64_t>(out);
  }
  return n;
}

int XioFile::fsync() {
  if (m_fd < 0) return -1;
  if (::fsync(m_fd) != 0) {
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
