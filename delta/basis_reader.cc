// Copies of basis ranges: for a single copy output, through the stripe
// writer (clones of whole blocks where possible, writes from mapped views of
// the basis); through the chunk buffer otherwise.
#include "delta/basis_reader.h"

#include <algorithm>
#include <cerrno>

#include "delta/xio_log.h"

namespace delta {

int BasisReader::OpenBasis(const std::string& path) {
  m_stripes.Reset();
  m_mapped_copies = true;
  m_basis_size.reset();
  if (m_basis.fd_open_read(path.c_str()) != 0) {
    API_LOG_ERRNO("fd_open_read");
    return kIoError;
  }
  // Without a size, copies go through the buffer, which checks every read.
  if (uint64_t size = 0; m_basis.fd_stat(&size) == 0) m_basis_size = size;
  if (CopyOutput* out = SoleCopyOutput(); out != nullptr) m_stripes.Start(out, &m_basis, cancel_flag());
  return kOk;
}

void BasisReader::CloseBasis() {
  m_stripes.Reset();
  (void)m_basis.close();
}

int BasisReader::HandContent(const uint8_t* data, size_t length) {
  return m_stripes.active() ? m_stripes.AddBytes(data, length) : HandChunk(data, length);
}

int BasisReader::EndContent() { return m_stripes.active() ? m_stripes.Flush() : kOk; }

int BasisReader::CopyThroughBuffer(const DeltaCommand& c, uint64_t done, uint8_t* buffer) {
  const uint64_t offset = c.offset + done;
  if (m_basis.fd_seek(offset) != 0) {
    API_LOG_ERRNO("fd_seek");
    API_LOG("fd_seek: offset = %llu", static_cast<unsigned long long>(offset));
    return kIoError;
  }
  uint64_t left = c.length - done;
  while (left > 0) {
    if (Cancelled()) return kCancelled;
    size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kChunkSize));
    size_t got = 0;
    while (got < piece) {
      ssize_t n = m_basis.fd_read(buffer + got, piece - got);
      if (n <= 0) {
        if (n < 0) API_LOG_ERRNO("fd_read");
        API_LOG("fd_read: length = %zu, return code = %zd", piece, n);
        return kIoError;
      }
      got += static_cast<size_t>(n);
    }
    if (int rc = HandContent(buffer, piece); rc != 0) return rc;
    left -= piece;
  }
  return kOk;
}

int BasisReader::CopyFromBasis(const DeltaCommand& c, uint8_t* buffer) {
  // An empty copy produces nothing, wherever it points (even past what a
  // seek can reach), whichever outputs are set.
  if (c.length == 0) return kOk;
  uint64_t done = 0;
  // A range past the end of the basis goes to the reads, which report it.
  const bool inside = m_basis_size && c.offset < *m_basis_size && c.length <= *m_basis_size - c.offset;
  if (m_stripes.active() && m_mapped_copies && inside) {
    const int rc = m_stripes.AddBasis(c.offset, c.length, &done);
    if (rc != StripeWriter::kMapRefused) return rc;
    if (errno != EFAULT) m_mapped_copies = false;  // EFAULT: the basis shrank; the reads tell
  }
  return CopyThroughBuffer(c, done, buffer);
}

}  // namespace delta
