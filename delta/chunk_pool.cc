// The chunk pool: a short stack of free buffers under a mutex (the library
// serves multi-threaded daemons too).
#include "delta/chunk_pool.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <mutex>

namespace delta {
namespace {

constexpr size_t kKeptChunks = 8;

std::mutex g_lock;
void* g_free[kKeptChunks];
size_t g_free_count = 0;

}  // namespace

void* TakeChunk() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_free_count > 0) {
      void* chunk = g_free[--g_free_count];
      ASAN_UNPOISON_MEMORY_REGION(chunk, kPooledChunkSize);
      return chunk;
    }
  }
  return std::malloc(kPooledChunkSize);
}

void GiveChunk(void* chunk) {
  if (chunk == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_free_count < kKeptChunks) {
      ASAN_POISON_MEMORY_REGION(chunk, kPooledChunkSize);
      g_free[g_free_count++] = chunk;
      return;
    }
  }
  std::free(chunk);
}

}  // namespace delta
