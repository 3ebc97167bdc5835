// The reverse patch written beside a patch application: it turns the new
// content back into the basis, copying every basis range that the new
// content reuses and carrying the rest of the basis as literals.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "delta/delta_format.h"
#include "delta/xio_file.h"

namespace delta {

// Basis ranges that the new content holds: basis [start, start + length)
// equals new content [new_offset, new_offset + length).
struct ReuseInterval {
  uint64_t start;
  uint64_t length;
  uint64_t new_offset;
  uint64_t end() const { return start + length; }
};

// Intervals ordered by basis offset and kept free of overlaps as they come.
// An insertion costs O(log n) plus the intervals it removes, so n copies in
// any order take O(n log n).
class ReuseIntervals {
 public:
  // Inserts a copy of basis [start, start + length) found at new offset
  // `new_offset`, and resolves overlaps: an interval inside another (or with
  // the same start) leaves the longer; a partial overlap trims the shorter.
  // The new interval goes before one with the same start.
  void Insert(uint64_t start, uint64_t length, uint64_t new_offset);
  // The intervals in basis order.
  std::vector<ReuseInterval> intervals() const;

 private:
  struct Reuse {
    uint64_t length;
    uint64_t new_offset;
  };
  void Put(const ReuseInterval& iv) { m_list[iv.start] = Reuse{iv.length, iv.new_offset}; }

  std::map<uint64_t, Reuse> m_list;  // by start; no two overlap
};

// Writes the reverse patch of the applied `commands` to `path`, reading
// the basis literals from `basis` through `buffer` (`buffer_size` bytes).
// 0 or -2 (messages "fd_stat", "fd_open_write", "fd_seek", "fd_read", "fd_bio_write").
[[nodiscard]] int WriteReversePatch(const DeltaCommandList& commands, XioFile* basis, const std::string& path,
                                    uint8_t* buffer, size_t buffer_size);

}  // namespace delta
