// XioRequest over aio_write64 / aio_suspend64; a forced write failure from the
// test seam is delivered at completion, where the kernel reports real ones.
#include "delta/xio_request.h"

#include <cstring>

#include "delta/xio_log.h"
#include "delta/xio_stream.h"
#include "fsutil/fs_fault.h"

namespace delta {

XioRequest::~XioRequest() {
  if (m_in_flight) (void)wait();  // the buffer must not be released under the kernel
}

int XioRequest::submit(XioFile* file, const void* buf, size_t len) {
  std::memset(&m_cb, 0, sizeof(m_cb));
  m_file = file;
  m_cb.aio_fildes = file->fd();
  m_cb.aio_buf = const_cast<void*>(buf);
  m_cb.aio_nbytes = len;
  m_cb.aio_offset = 0;
  m_cb.aio_sigevent.sigev_notify = SIGEV_NONE;
  m_forced_errno = fs_fault_take(FsCall::kWrite);  // the file layer's seam counts submissions as writes
  if (m_forced_errno != 0) {
    m_in_flight = true;
    return 0;
  }
  if (::aio_write64(&m_cb) != 0) {
    XIO_LOG_ERRNO("aio_write");
    return -1;
  }
  m_in_flight = true;
  return 0;
}

int XioRequest::submit_or_write(XioFile* file, const void* buf, size_t len) {
  if (len > kSmallWriteBytes) return submit(file, buf, len);
  if (fd_write_all(file, buf, len) != 0) {
    XIO_LOG_ERRNO("write");
    return -1;
  }
  return 0;
}

ssize_t XioRequest::wait() {
  if (m_forced_errno != 0) {
    m_in_flight = false;
    errno = m_forced_errno;
    m_forced_errno = 0;
    XIO_LOG_ERRNO("aio_error");
    return -1;
  }
  const struct aiocb64* list[1] = {&m_cb};
  int err;
  while ((err = ::aio_error64(&m_cb)) == EINPROGRESS) {
    if (::aio_suspend64(list, 1, nullptr) != 0 && errno != EINTR) {
      XIO_LOG_ERRNO("aio_suspend");
      return -1;
    }
  }
  m_in_flight = false;
  if (err != 0) {
    errno = err;
    XIO_LOG_ERRNO("aio_error");
    (void)::aio_return64(&m_cb);
    errno = err;
    return -1;
  }
  ssize_t n = ::aio_return64(&m_cb);
  if (n < 0) XIO_LOG_ERRNO("aio_return");
  return n;
}

int XioRequest::wait_complete() {
  size_t len = m_cb.aio_nbytes;
  const char* buf = static_cast<const char*>(const_cast<const void*>(m_cb.aio_buf));
  ssize_t n = wait();
  if (n < 0) return -1;
  if (static_cast<size_t>(n) < len) return fd_write_all(m_file, buf + n, len - static_cast<size_t>(n));
  return 0;
}

}  // namespace delta
