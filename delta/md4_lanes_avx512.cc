// MD4 in sixteen lanes with AVX-512 (this file is compiled with -mavx512f).
#if defined(__x86_64__)
#include <immintrin.h>

#include "delta/md4_lanes.h"

namespace delta {

void Md4Lanes16(const uint8_t* data, size_t count, uint32_t length, uint8_t* out, size_t out_stride) {
  typedef uint32_t V __attribute__((vector_size(64)));
  Md4Lanes<V>(data, count, length, out, out_stride, [](const uint8_t* base, V offsets) {
    return reinterpret_cast<V>(
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, reinterpret_cast<__m512i>(offsets), base, 1));
  });
}

}  // namespace delta
#endif
