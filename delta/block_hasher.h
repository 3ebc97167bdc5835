// Weak and strong sums of runs of consecutive blocks, for signature and delta
// computation. The calling thread and one helper thread take small batches of
// blocks from a shared counter, so the work is shared when the helper gets a
// core and done by the caller alone when it does not.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "delta/checksum.h"

namespace delta {

struct BlockSum {
  RollingSum sum;
  uint8_t strong[16];
};

class BlockHasher {
 public:
  BlockHasher() = default;
  ~BlockHasher();
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;

  // Sums of `count` blocks at `data`, each `block_length` bytes except the
  // last, which has `last_length` bytes (1..block_length), into out[0..count).
  // Returns false when MD4 failed.
  [[nodiscard]] bool Hash(const uint8_t* data, size_t count, uint32_t block_length, uint32_t last_length,
                          BlockSum* out);

 private:
  struct Job {
    const uint8_t* data = nullptr;
    size_t count = 0;
    size_t batch = 1;
    uint32_t block_length = 0, last_length = 0;
    BlockSum* out = nullptr;
  };
  // Takes batches until none is left; false when MD4 failed.
  bool Drain(Md4* md4);
  void WorkerLoop();

  Md4 m_md4;  // the calling thread's context
  std::thread m_worker;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  Job m_job;
  std::atomic<size_t> m_next{0};
  std::atomic<bool> m_failed{false};
  bool m_job_open = false;     // the helper may still join the current job
  bool m_worker_busy = false;  // the helper is inside Drain
  uint64_t m_generation = 0;
  bool m_stop = false;
};

}  // namespace delta
