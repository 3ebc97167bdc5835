// MD4 (RFC 1320) of up to one vector's worth of equally long blocks at once,
// one block per 32-bit lane. Written once over a vector type and a gather
// and compiled per instruction set in md4_lanes_avx2.cc and
// md4_lanes_avx512.cc; the template has internal linkage so each of them
// keeps its own copy built for its own instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace delta {

// The entry points of the two instruction sets: digests of `count` (1 to 8,
// or 1 to 16) consecutive blocks of `length` bytes at `data` to out + i *
// out_stride. `length` times the lane count must stay below 2^31.
void Md4Lanes8(const uint8_t* data, size_t count, uint32_t length, uint8_t* out, size_t out_stride);
void Md4Lanes16(const uint8_t* data, size_t count, uint32_t length, uint8_t* out, size_t out_stride);

namespace {

template <typename V, int S>
inline V Rotl(V x) {
  return (x << S) | (x >> (32 - S));
}

// The three rounds: F = (b & c) | (~b & d), G = majority, H = parity.
template <typename V, int S>
inline void Step1(V& a, V b, V c, V d, V x) {
  a = Rotl<V, S>(a + (d ^ (b & (c ^ d))) + x);
}
template <typename V, int S>
inline void Step2(V& a, V b, V c, V d, V x) {
  a = Rotl<V, S>(a + ((b & c) | (d & (b | c))) + x + 0x5A827999u);
}
template <typename V, int S>
inline void Step3(V& a, V b, V c, V d, V x) {
  a = Rotl<V, S>(a + (b ^ c ^ d) + x + 0x6ED9EBA1u);
}

template <typename V>
inline void Compress(V state[4], const V x[16]) {
  V a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 16; i += 4) {
    Step1<V, 3>(a, b, c, d, x[i]);
    Step1<V, 7>(d, a, b, c, x[i + 1]);
    Step1<V, 11>(c, d, a, b, x[i + 2]);
    Step1<V, 19>(b, c, d, a, x[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    Step2<V, 3>(a, b, c, d, x[i]);
    Step2<V, 5>(d, a, b, c, x[i + 4]);
    Step2<V, 9>(c, d, a, b, x[i + 8]);
    Step2<V, 13>(b, c, d, a, x[i + 12]);
  }
  for (int i : {0, 2, 1, 3}) {
    Step3<V, 3>(a, b, c, d, x[i]);
    Step3<V, 9>(d, a, b, c, x[i + 8]);
    Step3<V, 11>(c, d, a, b, x[i + 4]);
    Step3<V, 15>(b, c, d, a, x[i + 12]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Gather(base, offsets): lane i holds the little-endian 32-bit word at
// base + offsets[i].
template <typename V, typename Gather>
void Md4Lanes(const uint8_t* data, size_t count, uint32_t length, uint8_t* out, size_t out_stride, Gather gather) {
  constexpr int kLanes = sizeof(V) / 4;
  constexpr uint32_t kTail = 128;  // room for the padding of the last one or two 64-byte pieces
  V offsets, tail_offsets;
  for (int i = 0; i < kLanes; ++i) {
    // Lanes past the last block repeat it; their digests are dropped.
    const uint32_t block = static_cast<uint32_t>(i < static_cast<int>(count) ? i : count - 1);
    offsets[i] = block * length;
    tail_offsets[i] = static_cast<uint32_t>(i) * kTail;
  }
  V state[4] = {V{} + 0x67452301u, V{} + 0xEFCDAB89u, V{} + 0x98BADCFEu, V{} + 0x10325476u};
  V x[16];
  const uint32_t whole = length / 64;
  for (uint32_t k = 0; k < whole; ++k) {
    const uint8_t* piece = data + size_t{k} * 64;
    for (int j = 0; j < 16; ++j) x[j] = gather(piece + 4 * j, offsets);
    Compress(state, x);
  }
  // The rest of each block, the 0x80 byte, zeros and the bit length.
  alignas(64) uint8_t tail[kLanes][kTail];
  const uint32_t rest = length % 64;
  const uint32_t pieces = rest < 56 ? 1 : 2;
  const uint64_t bits = uint64_t{length} * 8;
  for (int i = 0; i < kLanes; ++i) {
    std::memcpy(tail[i], data + offsets[i] + size_t{whole} * 64, rest);
    tail[i][rest] = 0x80;
    std::memset(tail[i] + rest + 1, 0, pieces * 64 - 8 - rest - 1);
    for (int b = 0; b < 8; ++b) tail[i][pieces * 64 - 8 + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  for (uint32_t k = 0; k < pieces; ++k) {
    for (int j = 0; j < 16; ++j) x[j] = gather(&tail[0][0] + k * 64 + 4 * j, tail_offsets);
    Compress(state, x);
  }
  for (size_t i = 0; i < count; ++i) {
    uint8_t* digest = out + i * out_stride;
    for (int w = 0; w < 4; ++w) {
      for (int b = 0; b < 4; ++b) digest[4 * w + b] = static_cast<uint8_t>(state[w][i] >> (8 * b));
    }
  }
}

}  // namespace
}  // namespace delta
