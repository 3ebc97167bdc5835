// Signature files: a 12-byte header (magic 0x72730136, block length, strong
// length, big-endian) and one entry per basis block (4-byte weak sum, then
// the first strong-length bytes of the block's MD4). Loading keeps the body
// in memory with an index from weak sum to every block that has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "delta/xio_file.h"

namespace delta {

inline constexpr uint32_t kDefaultBlockLength = 2048;
inline constexpr uint32_t kDefaultStrongLength = 8;
inline constexpr uint32_t kMaxStrongLength = 16;

// Weak sum -> block numbers. Block numbers with one weak sum come out in
// ascending order.
class SignatureIndex {
 public:
  struct Pair {
    uint32_t weak;
    uint32_t block;
  };
  // Builds the index over `count` entries of `entry_size` bytes at `body`.
  void Build(const uint8_t* body, uint32_t count, uint32_t entry_size);
  // The pairs with weak sum `weak`, as [*begin, *end); empty when none.
  void Find(uint32_t weak, const Pair** begin, const Pair** end) const {
    uint32_t h = Hash(weak);
    if (((m_filter[h >> 6] >> (h & 63)) & 1) == 0) {
      *begin = *end = nullptr;
      return;
    }
    FindSlow(weak, begin, end);
  }

 private:
  struct Slot {
    uint32_t weak;
    uint32_t begin;
    uint32_t count;  // 0: empty slot
  };
  uint32_t Hash(uint32_t weak) const { return (weak * 0x9E3779B1u) >> m_filter_shift; }
  void FindSlow(uint32_t weak, const Pair** begin, const Pair** end) const;

  std::vector<Pair> m_pairs;  // sorted by weak sum, then block number
  std::vector<uint64_t> m_filter;
  uint32_t m_filter_shift = 32;
  std::vector<Slot> m_slots;
  uint32_t m_slot_mask = 0;
};

struct Signature {
  uint32_t block_length = 0;
  uint32_t strong_length = 0;
  uint32_t entry_count = 0;
  std::vector<uint8_t> body;  // entry_count entries of 4 + strong_length bytes
  SignatureIndex index;

  uint32_t entry_size() const { return 4 + strong_length; }
  uint32_t Weak(uint32_t block) const;
  const uint8_t* Strong(uint32_t block) const { return body.data() + size_t{block} * entry_size() + 4; }
};

// Reads the 12-byte header of an open signature file into `sig`, checking
// magic ("invalid signature header"), block length ("invalid signature block
// size") and strong length 1..16 ("invalid signature hash size") in this
// order. 0 or -1.
[[nodiscard]] int ReadSignatureHeader(XioFile* file, Signature* sig);

// Opens `path`, reads the header, loads the whole body and builds the index.
// A trailing partial entry is ignored. 0 or -1.
[[nodiscard]] int LoadSignature(Signature* sig, const std::string& path);

}  // namespace delta
