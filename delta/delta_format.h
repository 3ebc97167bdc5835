// The delta (patch) file format: magic 0x72730236, then commands from a
// 256-entry table (end, literal with immediate or 1/2/4/8-byte length, copy
// with 1/2/4/8-byte offset and length), ending with the end command. Also the
// return codes that every part of the delta library shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "delta/xio_stream.h"

namespace delta {

// Return codes of the delta library.
inline constexpr int kDecoded = 1;         // DecodeCommand: a literal or copy was read
inline constexpr int kOk = 0;              // success; DecodeCommand: the end command
inline constexpr int kInvalid = -1;        // invalid argument or signature; writer memory failure
inline constexpr int kIoError = -2;        // read/write/open/seek/stat/clone failure, truncated delta
inline constexpr int kOutputFailed = -3;   // an output of a file reader failed
inline constexpr int kCancelled = -4;      // the caller's cancel flag was set
inline constexpr int kBadPatch = -5;       // bad patch magic or reserved command byte
inline constexpr int kMergeRange = -6;     // merge: a copy reaches past the previous output

inline constexpr uint32_t kDeltaMagic = 0x72730236;
inline constexpr uint32_t kSignatureMagic = 0x72730136;

// One decoded command. For a copy, `offset` is the source offset; for a
// literal, the position of its first data byte counted from the first byte
// after the magic. `patch_index` is set by the merge only.
struct DeltaCommand {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint8_t is_literal = 0;
  int32_t patch_index = 0;
};
using DeltaCommandList = std::vector<DeltaCommand>;

// Encoded command header: command byte and parameters, at most 17 bytes.
struct EncodedCommand {
  uint8_t bytes[17];
  size_t size = 0;
};

// Literal header for `length` (1 to 2^64-1) bytes: the immediate byte for
// 1 to 64, else 0x41..0x44 with the smallest width that holds the length.
EncodedCommand EncodeLiteralHeader(uint64_t length);
// Copy command 0x45 + 4*width_index(offset) + width_index(length).
EncodedCommand EncodeCopy(uint64_t offset, uint64_t length);
// The end command, one 0x00 byte.
EncodedCommand EncodeEnd();

// Reads one command from `stream` and advances *position by the command
// byte and parameter widths (not by literal data, which the caller consumes).
// Returns kDecoded, kOk for the end command, kIoError when the stream ends
// or fails ("expect command byte", "expect parameter N with W bytes"), or
// kBadPatch for a reserved byte ("unexpected kind: 3"). *command is written
// only when kDecoded is returned.
[[nodiscard]] int DecodeCommand(XioStream* stream, uint64_t* position, DeltaCommand* command);

// Reads and checks the 4-byte patch magic. kIoError on a short read
// ("fd_bio_read<int>"), kBadPatch on another value: "invalid patch file (%x)"
// when `for_merge` is false, "invalid patch1 (%x)" when true.
[[nodiscard]] int ReadPatchMagic(XioStream* stream, bool for_merge);

// The proposed signature block length for a file of `size` bytes.
uint32_t SignatureBlockLength(uint64_t size);

// Big-endian helpers.
inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace delta
