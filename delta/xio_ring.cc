// XioRing: storage and wrap-around copies.
#include "delta/xio_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "delta/chunk_pool.h"
#include "delta/xio_log.h"

namespace delta {

// A capacity of 0 becomes 8192 and is taken with malloc; only a capacity equal to the pool's chunk
// size is taken from the pool.
XioRing::XioRing(uint32_t capacity) : m_capacity(capacity == 0 ? kDefaultRingCapacity : capacity) {
  m_data = static_cast<char*>(m_capacity == kPooledChunkSize ? TakeChunk() : std::malloc(m_capacity));
  if (m_data == nullptr) {
    XIO_LOG_ERRNO("malloc");
    throw std::bad_alloc();
  }
}

// Memory goes back the way it came, and the capacity alone tells which way that was.
XioRing::~XioRing() {
  if (m_capacity == kPooledChunkSize) {
    GiveChunk(m_data);
  } else {
    std::free(m_data);
  }
}

void XioRing::Append(const void* buf, uint32_t n) {
  const char* src = static_cast<const char*>(buf);
  // With capacity 8, head 6 and count 3, the held bytes fill 6, 7 and 0, so the tail is 1.
  uint32_t tail = (m_head + m_count) % m_capacity;
  uint32_t first = std::min(n, m_capacity - tail);
  std::memcpy(m_data + tail, src, first);
  // Callers must keep n within free_space(): the second piece starts at index 0 and would
  // overwrite the oldest bytes.
  std::memcpy(m_data, src + first, n - first);
  m_count += n;
}

uint32_t XioRing::Take(void* buf, uint32_t n) {
  char* dst = static_cast<char*>(buf);
  uint32_t want = std::min(n, m_count);
  uint32_t first = std::min(want, m_capacity - m_head);
  std::memcpy(dst, m_data + m_head, first);
  std::memcpy(dst + first, m_data, want - first);
  m_count -= want;
  // Going back to 0 lets ContiguousFree offer the whole buffer as one read's space.
  m_head = m_count == 0 ? 0 : (m_head + want) % m_capacity;
  return want;
}

void XioRing::ContiguousFree(char** start, uint32_t* length) {
  if (m_head + m_count <= m_capacity) {  // held bytes do not wrap
    // Moving the held bytes to the front leaves all the free space in one piece after them.
    if (m_head != 0) std::memmove(m_data, m_data + m_head, m_count);
    m_head = 0;
    *start = m_data + m_count;
    *length = m_capacity - m_count;
    return;
  }
  // With capacity 8, head 6 and count 4, the tail is 2, and the free space is 2 up to 6, four
  // bytes.
  uint32_t tail = m_head + m_count - m_capacity;
  *start = m_data + tail;
  *length = m_head - tail;
}

void XioRing::Pieces(const char** first, uint32_t* first_len, const char** second, uint32_t* second_len) const {
  uint32_t a = std::min(m_count, m_capacity - m_head);
  *first = m_data + m_head;
  *first_len = a;
  *second = m_data;
  *second_len = m_count - a;
}

}  // namespace delta
