// Weak and strong block sums. MD4 comes from OpenSSL's legacy provider.
#include "delta/checksum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fsutil/crypto_provider.h"
#include "fsutil/string_util.h"

namespace delta {

RollingSum RollingSum::Of(const uint8_t* p, size_t n) {
  RollingSum r;
  r.Extend(p, n);
  return r;
}

namespace {

// sum(b_j) and sum(j * b_j) over n bytes, modulo 2^32. With SSE2, 16 bytes
// a step: the group sums come from psadbw, the in-group weights from pmaddwd,
// and the group offsets (16 * g * group sum) from a running prefix of sums.
void PlainSums(const uint8_t* p, uint32_t n, uint32_t* sum_out, uint32_t* weighted_out) {
  uint32_t sum = 0, weighted = 0;
  uint32_t j = 0;
#if defined(__SSE2__)
  const uint32_t groups = n / 16;
  if (groups > 0) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w_lo = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i w_hi = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
    __m128i vs = zero, vp = zero, vw = zero;
    for (uint32_t g = 0; g < groups; ++g) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g));
      vp = _mm_add_epi64(vp, vs);
      vs = _mm_add_epi64(vs, _mm_sad_epu8(v, zero));
      __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w_lo);
      __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w_hi);
      vw = _mm_add_epi32(vw, _mm_add_epi32(lo, hi));
    }
    alignas(16) uint64_t s64[2], p64[2];
    alignas(16) uint32_t w32[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s64), vs);
    _mm_store_si128(reinterpret_cast<__m128i*>(p64), vp);
    _mm_store_si128(reinterpret_cast<__m128i*>(w32), vw);
    const uint32_t s = static_cast<uint32_t>(s64[0] + s64[1]);
    const uint32_t prefix = static_cast<uint32_t>(p64[0] + p64[1]);
    // sum_g g * groupsum_g = (groups - 1) * s - sum_g (sums of the groups before g).
    sum = s;
    weighted = 16 * ((groups - 1) * s - prefix) + (w32[0] + w32[1] + w32[2] + w32[3]);
    j = groups * 16;
  }
#endif
  for (; j < n; ++j) {
    sum += p[j];
    weighted += j * p[j];
  }
  *sum_out = sum;
  *weighted_out = weighted;
}

}  // namespace

void RollingSum::Extend(const uint8_t* p, size_t n) {
  // Over the n new bytes b_j: s1 grows by sum(b_j + 31) and s2 by n * s1 (the
  // old value) plus sum((n - j) * (b_j + 31)) = n * sum(b_j) - sum(j * b_j) +
  // 31 * n * (n + 1) / 2. The identity holds modulo 2^32, and these two plain
  // sums vectorise.
  const uint32_t k = static_cast<uint32_t>(n);
  uint32_t sum, weighted;
  PlainSums(p, k, &sum, &weighted);
  const uint32_t offsets = static_cast<uint32_t>((uint64_t{k} * (k + 1) / 2) * kCharOffset);
  s2 += k * s1 + k * sum - weighted + offsets;
  s1 += sum + kCharOffset * k;
  length += k;
}

const EVP_MD* Md4Digest() {
  static const EVP_MD* md = [] {
    return EnsureLegacyProvider() == 0 ? EVP_MD_fetch(nullptr, "MD4", nullptr) : nullptr;
  }();
  return md;
}

Md4::Md4() : m_ctx(EVP_MD_CTX_new()), m_md(Md4Digest()) {}

Md4::~Md4() { EVP_MD_CTX_free(m_ctx); }

bool Md4::Digest(const void* p, size_t n, uint8_t out[16]) { return Init() && Update(p, n) && Final(out); }

bool Md4::Init() { return ok() && EVP_DigestInit_ex2(m_ctx, m_md, nullptr) == 1; }

bool Md4::Update(const void* p, size_t n) { return EVP_DigestUpdate(m_ctx, p, n) == 1; }

bool Md4::Final(uint8_t out[16]) {
  unsigned int len = 0;
  return EVP_DigestFinal_ex(m_ctx, out, &len) == 1 && len == 16;
}

std::string HexDigest(const uint8_t digest[16]) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), 16));
}

}  // namespace delta
