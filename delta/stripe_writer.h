// StripeWriter: writes the content of a reader whose only output is one copy
// output in stripes: every write call fills one 256 KiB stripe of the output,
// aligned in it, gathered from ranges of the basis (mapped views, never read
// in user space) and from bytes set aside from the caller's buffer. A write
// that starts or ends inside a stripe makes the file system build the
// stripe's page cache from small folios, each of which costs about as much
// as a large one; after every edit of a patch chain a third of the output
// went that way. Whole blocks in step with the basis are cloned where the
// file system can.
#pragma once

#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <vector>

#include "delta/chunk_pool.h"
#include "delta/copy_output.h"
#include "delta/mapped_window.h"
#include "delta/xio_file.h"

namespace delta {

class StripeWriter {
 public:
  static constexpr uint64_t kStripeBytes = uint64_t{256} << 10;
  // AddBasis: the basis cannot be mapped (errno tells; EFAULT: it shrank).
  static constexpr int kMapRefused = 1;

  // Starts a content written to `out` with ranges of `basis` (neither
  // owned, both open). `cancel` as the reader's flag.
  void Start(CopyOutput* out, XioFile* basis, const int32_t* cancel);
  bool active() const { return m_out != nullptr; }
  // Appends `length` bytes of the basis from `offset`, a range inside the
  // basis as it was opened; *done counts the bytes appended. kOk,
  // kCancelled, kOutputFailed, kIoError (message "fd_read: the basis
  // shrank ..."), or kMapRefused (the rest goes through memory).
  [[nodiscard]] int AddBasis(uint64_t offset, uint64_t length, uint64_t* done);
  // Appends bytes that are valid only during the call. kOk, kOutputFailed,
  // or kIoError for a lack of memory.
  [[nodiscard]] int AddBytes(const uint8_t* data, size_t length);
  // Writes what is gathered and checks that the basis still holds every
  // range written from it. kOk, kOutputFailed or kIoError.
  [[nodiscard]] int Flush();
  // Drops what is gathered, unmaps the basis and forgets the output.
  void Reset();

 private:
  static constexpr size_t kMaxSegments = 64;
  static constexpr int kStaged = -1;  // a segment's window: the set-aside bytes

  bool Cancelled() const { return m_cancel != nullptr && __atomic_load_n(m_cancel, __ATOMIC_RELAXED) != 0; }
  uint64_t Size() const { return m_out->size() + m_pending; }
  void DropGathered();
  // Room for one more segment (writes what is gathered when there is none).
  [[nodiscard]] int MakeRoom();
  // Appends a segment; writes the gathered stripe once it is full.
  [[nodiscard]] int Push(const uint8_t* data, size_t length, int window, uint64_t basis_offset);
  // A populated view of the basis from `offset` in one of the two windows.
  [[nodiscard]] int View(uint64_t offset, uint64_t length, const uint8_t** view, size_t* available, int* window);
  [[nodiscard]] int CheckBasis();

  CopyOutput* m_out = nullptr;
  XioFile* m_basis = nullptr;
  const int32_t* m_cancel = nullptr;
  bool m_clones = true;  // until the file system refuses to clone
  // A stripe often takes the end of one window and the start of the next.
  std::array<MappedWindow, 2> m_windows;
  std::array<bool, 2> m_pinned{};  // a gathered segment points into the window
  int m_last_window = 0;
  std::vector<struct iovec> m_segments;
  std::vector<int> m_segment_windows;
  std::vector<uint64_t> m_segment_offsets;  // in the basis, for a mapped segment
  uint64_t m_pending = 0;                   // bytes gathered
  ChunkBuffer m_staging;                    // set-aside bytes (less than a stripe)
  size_t m_staged = 0;
  // The basis range written last whose end is gathered and not yet checked.
  bool m_check = false;
  uint64_t m_check_offset = 0, m_check_length = 0;
};

}  // namespace delta
