// MD4 digests of runs of equally long consecutive blocks, as signatures and
// deltas need them. Where the processor has wide vector units, 8 or 16
// blocks are digested at once, one per vector lane; elsewhere, and for
// blocks too long for the vector path, one at a time through OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "delta/checksum.h"

namespace delta {

// The ways of digesting blocks: one at a time, or 8 or 16 in vector lanes.
enum class Md4Path { kOneByOne, kLanes8, kLanes16 };

// Whether this processor can take `path`.
bool Md4PathSupported(Md4Path path);

// The widest path this processor takes.
Md4Path Md4BestPath();

// How many blocks the best path digests together; a batch that is a
// multiple of this wastes no lanes.
size_t Md4BlockLanes();

// MD4 of `count` consecutive blocks of `length` bytes at `data`: the digest
// of block i goes to out + i * out_stride (16 bytes). `md4` serves the
// blocks that the vector lanes do not take. `path` must be supported; the
// first form takes the best one. false when MD4 failed.
[[nodiscard]] bool Md4Blocks(const uint8_t* data, size_t count, uint32_t length, uint8_t* out, size_t out_stride,
                             Md4* md4);
[[nodiscard]] bool Md4Blocks(const uint8_t* data, size_t count, uint32_t length, uint8_t* out, size_t out_stride,
                             Md4* md4, Md4Path path);

}  // namespace delta
