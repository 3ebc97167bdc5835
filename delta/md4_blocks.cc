// Md4Blocks: the vector lanes where the processor has them, OpenSSL else.
#include "delta/md4_blocks.h"

#include <algorithm>
#include <cstdint>

#include "delta/md4_lanes.h"

namespace delta {

// kOneByOne needs nothing. On x86-64 the lane paths ask the processor for AVX2 or AVX-512F;
// elsewhere they fall to the default and are refused.
bool Md4PathSupported(Md4Path path) {
  switch (path) {
    case Md4Path::kOneByOne:
      return true;
#if defined(__x86_64__)
    case Md4Path::kLanes8:
      return __builtin_cpu_supports("avx2");
    case Md4Path::kLanes16:
      return __builtin_cpu_supports("avx512f");
#else
    default:
      return false;
#endif
  }
  // Reached only for a value outside the enumeration.
  return false;
}

Md4Path Md4BestPath() {
  // Computed once, on the first call, and kept for the life of the process; the widest supported
  // path wins.
  static const Md4Path best = Md4PathSupported(Md4Path::kLanes16)  ? Md4Path::kLanes16
                              : Md4PathSupported(Md4Path::kLanes8) ? Md4Path::kLanes8
                                                                   : Md4Path::kOneByOne;
  return best;
}

size_t Md4BlockLanes() {
  switch (Md4BestPath()) {
    case Md4Path::kLanes16:
      return 16;
    case Md4Path::kLanes8:
      return 8;
    default:
      return 1;
  }
}

bool Md4Blocks(const uint8_t* data, size_t count, uint32_t length, uint8_t* out, size_t out_stride, Md4* md4) {
  return Md4Blocks(data, count, length, out, out_stride, md4, Md4BestPath());
}

bool Md4Blocks(const uint8_t* data, size_t count, uint32_t length, uint8_t* out, size_t out_stride, Md4* md4,
               Md4Path path) {
  size_t lanes = 1;
  void (*lanes_fn)(const uint8_t*, size_t, uint32_t, uint8_t*, size_t) = nullptr;
#if defined(__x86_64__)
  if (path == Md4Path::kLanes16) {
    lanes = 16;
    lanes_fn = Md4Lanes16;
  } else if (path == Md4Path::kLanes8) {
    lanes = 8;
    lanes_fn = Md4Lanes8;
  }
#endif
  size_t i = 0;
  // The lanes address blocks by 32-bit signed offsets; a group of two blocks
  // or fewer is no faster in lanes than one by one.
  if (lanes_fn != nullptr && uint64_t{length} * lanes <= INT32_MAX) {
    // Groups take up to `lanes` blocks while more than two remain. With 16 lanes, 35 blocks go as
    // 16, 16 and 3, while 34 go as 16 and 16, leaving two to the loop below.
    for (; count - i > 2; i += std::min(lanes, count - i)) {
      lanes_fn(data + i * length, std::min(lanes, count - i), length, out + i * out_stride, out_stride);
    }
  }
  // Digests the blocks the lanes left, stopping at the first MD4 failure with the later digests
  // unwritten.
  for (; i < count; ++i) {
    if (!md4->Digest(data + i * length, length, out + i * out_stride)) return false;
  }
  return true;
}

}  // namespace delta
