// Copies of basis ranges: for a single copy output, clones of whole blocks
// where possible and writes from a mapped view of the basis; through the
// chunk buffer otherwise.
#include "delta/basis_reader.h"

#include <algorithm>
#include <cerrno>

#include "delta/xio_log.h"

namespace delta {
namespace {

// Writes from a mapped view end on multiples of this in the output, so that
// they fill whole pages of it. A longer write makes the file system ask for
// larger folios for the output, which cost more to come by than they save.
constexpr uint64_t kMappedWriteBytes = uint64_t{256} << 10;
// Ranges of whole blocks at least this long, at block boundaries of both
// the basis and the output, are cloned where the file system can.
constexpr uint64_t kCloneBlock = 4096;
constexpr uint64_t kCloneMinimum = uint64_t{64} << 10;
// CopyMapped: the basis cannot be mapped (or has shrunk); the reads take
// over from where the mapped copy stopped, and tell what went wrong.
constexpr int kMapRefused = 1;

}  // namespace

int BasisReader::OpenBasis(const std::string& path) {
  m_window.Unmap();
  m_mapped_copies = true;
  m_clones = true;
  m_basis_size.reset();
  if (m_basis.fd_open_read(path.c_str()) != 0) {
    API_LOG_ERRNO("fd_open_read");
    return kIoError;
  }
  // Without a size, copies go through the buffer, which checks every read.
  if (uint64_t size = 0; m_basis.fd_stat(&size) == 0) m_basis_size = size;
  return kOk;
}

void BasisReader::CloseBasis() {
  m_window.Unmap();
  (void)m_basis.close();
}

int BasisReader::CopyMapped(CopyOutput* out, const DeltaCommand& c, uint64_t* done) {
  *done = 0;
  while (*done < c.length) {
    if (Cancelled()) return kCancelled;
    const uint64_t offset = c.offset + *done;
    const uint64_t whole_blocks = (c.length - *done) / kCloneBlock * kCloneBlock;
    if (m_clones && whole_blocks >= kCloneMinimum && offset % kCloneBlock == 0 && out->size() % kCloneBlock == 0) {
      const int rc = out->CloneRange(&m_basis, offset, whole_blocks);
      if (rc == kOk) {
        *done += whole_blocks;
        continue;
      }
      if (rc != CopyOutput::kCloneUnsupported) return kOutputFailed;
      m_clones = false;
    }
    size_t available = 0;
    const uint8_t* view = m_window.View(m_basis.fd(), offset, c.length - *done, &available);
    if (view == nullptr) {
      if (errno != EFAULT) m_mapped_copies = false;  // EFAULT: the basis shrank
      return kMapRefused;
    }
    // Up to the end of the view, or to where whole blocks could be cloned.
    for (size_t used = 0; used < available;) {
      if (Cancelled()) return kCancelled;
      const size_t room = static_cast<size_t>(kMappedWriteBytes - out->size() % kMappedWriteBytes);
      const size_t n = std::min(available - used, room);
      if (out->WriteNow(view + used, n) != 0) {
        if (errno != EFAULT) return kOutputFailed;
        API_LOG("fd_read: the basis shrank while it was copied (offset = %llu)",
                static_cast<unsigned long long>(c.offset + *done));
        return kIoError;
      }
      used += n;
      *done += n;
      if (m_clones && (c.offset + *done) % kCloneBlock == 0 && out->size() % kCloneBlock == 0) break;
    }
  }
  // A basis cut short within the last page of a view reads as zeros there
  // instead of failing: its size after the copy tells.
  uint64_t size = 0;
  if (m_basis.fd_stat(&size) != 0 || size < c.offset + c.length) {
    API_LOG("fd_read: the basis shrank while it was copied (offset = %llu, length = %llu)",
            static_cast<unsigned long long>(c.offset), static_cast<unsigned long long>(c.length));
    errno = EIO;
    return kIoError;
  }
  return kOk;
}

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
    if (int rc = HandChunk(buffer, piece); rc != 0) return rc;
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
  if (CopyOutput* out = SoleCopyOutput(); out != nullptr && m_mapped_copies && inside) {
    int rc = CopyMapped(out, c, &done);
    if (rc != kMapRefused) return rc;
  }
  return CopyThroughBuffer(c, done, buffer);
}

}  // namespace delta
