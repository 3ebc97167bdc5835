// StripeWriter: segments gathered per stripe, written with one gathered write.
#include "delta/stripe_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "delta/delta_format.h"
#include "delta/xio_log.h"

namespace delta {
namespace {

// Ranges of whole blocks at least this long, at block boundaries of both
// the basis and the output, are cloned where the file system can.
constexpr uint64_t kCloneBlock = 4096;
constexpr uint64_t kCloneMinimum = uint64_t{64} << 10;

static_assert(StripeWriter::kStripeBytes <= kPooledChunkSize, "set-aside bytes fit a pooled chunk");

}  // namespace

void StripeWriter::Start(CopyOutput* out, XioFile* basis, const int32_t* cancel) {
  Reset();
  m_out = out;
  m_basis = basis;
  m_cancel = cancel;
  m_clones = true;
}

void StripeWriter::Reset() {
  DropGathered();
  m_staging.reset();  // back to the pool
  m_check = false;
  for (MappedWindow& w : m_windows) w.Unmap();
  m_out = nullptr;
  m_basis = nullptr;
}

void StripeWriter::DropGathered() {
  m_segments.clear();
  m_segment_windows.clear();
  m_segment_offsets.clear();
  m_pending = 0;
  m_staged = 0;
  m_pinned = {};
}

int StripeWriter::MakeRoom() { return m_segments.size() < kMaxSegments ? kOk : Flush(); }

int StripeWriter::Push(const uint8_t* data, size_t length, int window, uint64_t basis_offset) {
  m_pending += length;
  if (!m_segments.empty() && m_segment_windows.back() == window &&
      static_cast<const uint8_t*>(m_segments.back().iov_base) + m_segments.back().iov_len == data) {
    m_segments.back().iov_len += length;  // the same range, continued
  } else {
    m_segments.push_back({const_cast<uint8_t*>(data), length});
    m_segment_windows.push_back(window);
    m_segment_offsets.push_back(basis_offset);
    if (window != kStaged) m_pinned[static_cast<size_t>(window)] = true;
  }
  return Size() % kStripeBytes == 0 ? Flush() : kOk;
}

int StripeWriter::View(uint64_t offset, uint64_t length, const uint8_t** view, size_t* available, int* window) {
  const int fd = m_basis->fd();
  int w = -1;
  for (int i = 0; i < 2; ++i) {
    if (m_windows[static_cast<size_t>(i)].Covers(fd, offset)) w = i;
  }
  if (w < 0) {
    // The window used less lately, unless gathered segments still point into it.
    w = 1 - m_last_window;
    if (m_pinned[static_cast<size_t>(w)]) w = m_last_window;
    if (m_pinned[static_cast<size_t>(w)]) {
      if (int rc = Flush(); rc != kOk) return rc;
      w = 1 - m_last_window;
    }
  }
  m_last_window = w;
  *window = w;
  *view = m_windows[static_cast<size_t>(w)].View(fd, offset, length, available);
  return *view != nullptr ? kOk : kMapRefused;
}

int StripeWriter::AddBasis(uint64_t offset, uint64_t length, uint64_t* done) {
  *done = 0;
  while (*done < length) {
    if (Cancelled()) return kCancelled;
    const uint64_t at = offset + *done;
    const uint64_t whole_blocks = (length - *done) / kCloneBlock * kCloneBlock;
    if (m_clones && whole_blocks >= kCloneMinimum && at % kCloneBlock == 0 && Size() % kCloneBlock == 0) {
      if (int rc = Flush(); rc != kOk) return rc;
      const int rc = m_out->CloneRange(m_basis, at, whole_blocks);
      if (rc == kOk) {
        *done += whole_blocks;
        continue;
      }
      if (rc != CopyOutput::kCloneUnsupported) return kOutputFailed;
      m_clones = false;
    }
    const uint8_t* view = nullptr;
    size_t available = 0;
    int window = 0;
    if (int rc = View(at, length - *done, &view, &available, &window); rc != kOk) return rc;
    // Up to the end of the view, or to where whole blocks could be cloned.
    for (size_t used = 0; used < available;) {
      if (Cancelled()) return kCancelled;
      if (int rc = MakeRoom(); rc != kOk) return rc;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(available - used, kStripeBytes - Size() % kStripeBytes));
      if (int rc = Push(view + used, n, window, offset + *done); rc != kOk) return rc;
      used += n;
      *done += n;
      if (m_clones && (offset + *done) % kCloneBlock == 0 && Size() % kCloneBlock == 0) break;
    }
  }
  // Checked once the range's end is on file (see CheckBasis).
  if (!m_check || offset + length > m_check_offset + m_check_length) {
    m_check = true;
    m_check_offset = offset;
    m_check_length = length;
  }
  return m_pending == 0 ? CheckBasis() : kOk;
}

int StripeWriter::AddBytes(const uint8_t* data, size_t length) {
  while (length > 0) {
    if (m_pending == 0 && Size() % kStripeBytes == 0 && length >= kStripeBytes) {
      // Whole stripes straight from the caller's buffer.
      if (m_out->WriteNow(data, kStripeBytes) != 0) return kOutputFailed;
      data += kStripeBytes;
      length -= kStripeBytes;
      continue;
    }
    if (int rc = MakeRoom(); rc != kOk) return rc;
    if (!m_staging) {
      m_staging = TakeChunkBuffer();
      if (!m_staging) {
        errno = ENOMEM;
        return kIoError;
      }
    }
    // Less than a stripe is gathered, so the set-aside bytes fit.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, kStripeBytes - Size() % kStripeBytes));
    uint8_t* copy = m_staging.get() + m_staged;
    std::memcpy(copy, data, n);
    m_staged += n;
    if (int rc = Push(copy, n, kStaged, 0); rc != kOk) return rc;
    data += n;
    length -= n;
  }
  return kOk;
}

int StripeWriter::Flush() {
  if (m_segments.empty()) return CheckBasis();
  if (m_out->WriteNowGathered(m_segments.data(), static_cast<int>(m_segments.size())) != 0) {
    // EFAULT: a mapped page that the basis no longer holds. The segments
    // written whole are used up; the first one left is where it stopped.
    size_t i = 0;
    while (i + 1 < m_segments.size() && m_segments[i].iov_len == 0) ++i;
    if (errno != EFAULT || m_segment_windows[i] == kStaged) return kOutputFailed;
    API_LOG("fd_read: the basis shrank while it was copied (offset = %llu)",
            static_cast<unsigned long long>(m_segment_offsets[i]));
    return kIoError;
  }
  DropGathered();
  return CheckBasis();
}

int StripeWriter::CheckBasis() {
  if (!m_check) return kOk;
  m_check = false;
  // A basis cut short within the last page of a view reads as zeros there
  // instead of failing: its size after the copy tells.
  uint64_t size = 0;
  if (m_basis->fd_stat(&size) != 0 || size < m_check_offset + m_check_length) {
    API_LOG("fd_read: the basis shrank while it was copied (offset = %llu, length = %llu)",
            static_cast<unsigned long long>(m_check_offset), static_cast<unsigned long long>(m_check_length));
    errno = EIO;
    return kIoError;
  }
  return kOk;
}

}  // namespace delta
