// MD4 in eight lanes with AVX2 (this file is compiled with -mavx2).
#if defined(__x86_64__)
#include <immintrin.h>

#include "delta/md4_lanes.h"

namespace delta {

void Md4Lanes8(const uint8_t* data, size_t count, uint32_t length, uint8_t* out, size_t out_stride) {
  typedef uint32_t V __attribute__((vector_size(32)));
  Md4Lanes<V>(data, count, length, out, out_stride, [](const uint8_t* base, V offsets) {
    return reinterpret_cast<V>(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base),
                                                      reinterpret_cast<__m256i>(offsets), 1));
  });
}

}  // namespace delta
#endif
