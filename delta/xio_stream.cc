// XioStream: the refill-once read rule and the flush-then-direct write rule.
#include "delta/xio_stream.h"

#include <cerrno>

namespace delta {

int fd_write_all(XioFile* file, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = file->fd_write(p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

int XioStream::attach(XioFile* file, uint32_t capacity) {
  m_file = file;
  m_write = std::make_unique<XioRing>(capacity);
  m_read = std::make_unique<XioRing>(capacity);
  return 0;
}

int XioStream::fd_bio_read(void* buf, size_t len) {
  char* dst = static_cast<char*>(buf);
  if (m_read->count() < len && m_read->free_space() > 1) {
    char* space;
    uint32_t space_len;
    m_read->ContiguousFree(&space, &space_len);
    ssize_t n = m_file->fd_read(space, space_len);
    if (n < 0) return -1;
    m_read->Commit(static_cast<uint32_t>(n));
  }
  size_t got = m_read->Take(dst, len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(len));
  while (got < len) {
    ssize_t n = m_file->fd_read(dst + got, len - got);
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int XioStream::fd_bio_write(const void* buf, size_t len) {
  if (len <= m_write->free_space()) {
    m_write->Append(buf, static_cast<uint32_t>(len));
    return 0;
  }
  if (flush() != 0) return -1;
  return fd_write_all(m_file, buf, len);
}

int XioStream::flush() {
  const char *first, *second;
  uint32_t first_len, second_len;
  m_write->Pieces(&first, &first_len, &second, &second_len);
  int rc = 0;
  if (first_len > 0 && fd_write_all(m_file, first, first_len) != 0) rc = -1;
  if (rc == 0 && second_len > 0 && fd_write_all(m_file, second, second_len) != 0) rc = -1;
  m_write->Clear();
  return rc;
}

void XioStream::release() {
  m_write.reset();
  m_read.reset();
  m_file = nullptr;
}

}  // namespace delta
