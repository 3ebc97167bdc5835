// Recycles the 1 MiB buffers that patch streams, readers and the merge take
// for every file, so that work over many small files (a folder restore, a
// fuzzer) does not map, clear and unmap them each time. At most eight free
// buffers are kept; a kept buffer is poisoned for AddressSanitizer until it
// is taken again, so a use after hand-back is still caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace delta {

inline constexpr size_t kPooledChunkSize = 1048576;

// A buffer of kPooledChunkSize bytes with undefined contents, or null when
// memory is short.
void* TakeChunk();
// Hands back a buffer from TakeChunk; null is ignored.
void GiveChunk(void* chunk);

struct ChunkDeleter {
  void operator()(uint8_t* chunk) const { GiveChunk(chunk); }
};
using ChunkBuffer = std::unique_ptr<uint8_t, ChunkDeleter>;

// TakeChunk as an owning pointer (null when memory is short).
inline ChunkBuffer TakeChunkBuffer() { return ChunkBuffer(static_cast<uint8_t*>(TakeChunk())); }

}  // namespace delta
