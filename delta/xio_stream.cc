// XioStream: the refill-once read rule and the flush-then-direct write rule.
#include "delta/xio_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace delta {
namespace {

// The smallest read ring sized after its file.
constexpr uint64_t kSmallestFileRing = 64;

}  // namespace

// Retries after EINTR, and keeps writing after short counts until every byte is out.
int fd_write_all(XioFile* file, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = file->fd_write(p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // A call that writes nothing would repeat forever, so it is reported as EIO.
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
  // The old rings are dropped unflushed, so the next use makes rings of the new capacity.
  m_capacity = capacity == 0 ? kDefaultRingCapacity : capacity;
  m_write.reset();
  m_read.reset();
  return 0;
}

XioRing& XioStream::ReadRing() {
  if (!m_read) {
    // The ring only ever holds bytes of the file, so a smaller file needs no more.
    uint32_t capacity = m_capacity;
    struct stat st;
    // With a 1 MiB capacity, a 3-byte file gets max(3, 64) = 64 bytes. With capacity 7, min keeps
    // it at 7. A failed fstat or a file that is not regular keeps the full capacity.
    if (::fstat(m_file->fd(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < capacity) {
      capacity = static_cast<uint32_t>(std::max<uint64_t>(static_cast<uint64_t>(st.st_size), kSmallestFileRing));
      capacity = std::min(capacity, m_capacity);
    }
    m_read = std::make_unique<XioRing>(capacity);
  }
  return *m_read;
}

XioRing& XioStream::WriteRing() {
  if (!m_write) m_write = std::make_unique<XioRing>(m_capacity);
  return *m_write;
}

int XioStream::fd_bio_read(void* buf, size_t len) {
  char* dst = static_cast<char*>(buf);
  XioRing& ring = ReadRing();
  // The ring is refilled at most once per call. A capacity-1 ring never has more than one free
  // byte, so it never reads into itself and every byte is read directly.
  if (ring.count() < len && ring.free_space() > 1) {
    char* space;
    uint32_t space_len;
    ring.ContiguousFree(&space, &space_len);
    // A single read may return fewer bytes than asked for; at end of file it returns 0 and commits
    // nothing.
    ssize_t n = m_file->fd_read(space, space_len);
    if (n < 0) return -1;
    ring.Commit(static_cast<uint32_t>(n));
  }
  size_t got = ring.Take(dst, len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(len));
  while (got < len) {
    ssize_t n = m_file->fd_read(dst + got, len - got);
    // End of file returns -1 too, without setting errno.
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int XioStream::fd_bio_write(const void* buf, size_t len) {
  XioRing& ring = WriteRing();
  if (len <= ring.free_space()) {
    ring.Append(buf, static_cast<uint32_t>(len));
    return 0;
  }
  // Buffered bytes go out before the direct write, so the file keeps the order of the calls.
  if (flush() != 0) return -1;
  return fd_write_all(m_file, buf, len);
}

int XioStream::flush() {
  if (!m_write) return 0;  // nothing was ever written
  const char *first, *second;
  uint32_t first_len, second_len;
  m_write->Pieces(&first, &first_len, &second, &second_len);
  int rc = 0;
  // The second piece is written only after the first succeeds.
  if (first_len > 0 && fd_write_all(m_file, first, first_len) != 0) rc = -1;
  if (rc == 0 && second_len > 0 && fd_write_all(m_file, second, second_len) != 0) rc = -1;
  // The ring is cleared even after a failure, so unwritten bytes are dropped.
  m_write->Clear();
  return rc;
}

void XioStream::release() {
  m_write.reset();
  m_read.reset();
  m_file = nullptr;
}

}  // namespace delta
