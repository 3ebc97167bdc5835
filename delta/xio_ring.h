// A fixed-capacity byte ring: the read and write buffers of XioStream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace delta {

// The capacity a request for 0 bytes gets.
inline constexpr uint32_t kDefaultRingCapacity = 8192;

class XioRing {
 public:
  // Allocates `capacity` bytes (8192 when 0; a 1 MiB ring comes from the
  // chunk pool). On allocation failure writes
  // "xio (line): malloc: ..." and throws std::bad_alloc.
  explicit XioRing(uint32_t capacity);
  ~XioRing();
  XioRing(const XioRing&) = delete;
  XioRing& operator=(const XioRing&) = delete;

  uint32_t capacity() const { return m_capacity; }
  uint32_t count() const { return m_count; }
  uint32_t free_space() const { return m_capacity - m_count; }

  // Appends n <= free_space() bytes, in two pieces when the free space wraps.
  void Append(const void* buf, uint32_t n);
  // Moves min(n, count()) oldest bytes into buf; returns how many. The head
  // returns to 0 when the ring becomes empty.
  uint32_t Take(void* buf, uint32_t n);
  // The contiguous free space after the held bytes, for one read call: when
  // the held bytes do not wrap they are first moved to the front.
  void ContiguousFree(char** start, uint32_t* length);
  // Records that `n` bytes were read into the space given by ContiguousFree.
  void Commit(uint32_t n) { m_count += n; }
  // The held bytes as at most two pieces, oldest first.
  void Pieces(const char** first, uint32_t* first_len, const char** second, uint32_t* second_len) const;
  void Clear() { m_count = 0; m_head = 0; }

 private:
  char* m_data = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  uint32_t m_head = 0;
};

}  // namespace delta
