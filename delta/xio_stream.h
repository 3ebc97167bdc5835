// XioStream: a buffered sequential reader and writer over a borrowed XioFile,
// with separate read and write rings of one capacity. The delta library uses
// 1 MiB rings for patch files. Each ring is made when first used, and a read
// ring over a smaller regular file only as large as the file (at least 64 bytes):
// a stream that only reads, or reads a small patch, takes no 1 MiB buffer it
// would not fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "delta/xio_file.h"
#include "delta/xio_ring.h"

namespace delta {

inline constexpr uint32_t kXioBufferSize = 1048576;

class XioStream {
 public:
  XioStream() = default;
  XioStream(const XioStream&) = delete;
  XioStream& operator=(const XioStream&) = delete;

  // Borrows `file`'s descriptor (the file must outlive the stream's use) and
  // sets the rings' capacity; the rings come with the first read or write
  // (whose failure to allocate them throws std::bad_alloc). Returns 0.
  [[nodiscard]] int attach(XioFile* file, uint32_t capacity);
  // Delivers exactly `len` bytes: refills the read ring once, then reads the
  // rest directly. 0, or -1 when the file ends early or a read fails.
  [[nodiscard]] int fd_bio_read(void* buf, size_t len);
  // Accepts exactly `len` bytes: buffers them when they fit, else flushes
  // and writes them directly. 0 or -1.
  [[nodiscard]] int fd_bio_write(const void* buf, size_t len);
  // Writes out the write ring (older piece first); the ring is empty after. 0 or -1.
  [[nodiscard]] int flush();
  // Frees the rings; buffered writes not flushed are dropped.
  void release();
  bool attached() const { return m_file != nullptr; }

 private:
  XioRing& ReadRing();
  XioRing& WriteRing();

  XioFile* m_file = nullptr;
  uint32_t m_capacity = 0;
  std::unique_ptr<XioRing> m_write;
  std::unique_ptr<XioRing> m_read;
};

// Writes all `len` bytes with as many write calls as a short count needs.
// 0, or -1 with errno from the failing call (EIO when a call wrote nothing).
[[nodiscard]] int fd_write_all(XioFile* file, const void* buf, size_t len);

}  // namespace delta
