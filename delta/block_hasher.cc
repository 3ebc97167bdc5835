// BlockHasher: batches are claimed from an atomic counter; the caller closes
// the job when no batch is left and then waits only for a batch the helper
// is still hashing.
#include "delta/block_hasher.h"

#include <algorithm>
#include <system_error>

#include "delta/md4_blocks.h"

namespace delta {
namespace {

// Below this many bytes waking the helper costs more than it saves.
constexpr size_t kParallelBytes = 64 * 1024;
// Bytes per claimed batch: small enough to balance, large enough to be cheap.
constexpr size_t kBatchBytes = 32 * 1024;

}  // namespace

BlockHasher::~BlockHasher() {
  if (m_worker.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_worker.join();
  }
}

bool BlockHasher::Drain(Md4* md4) {
  const Job& job = m_job;
  for (;;) {
    size_t first = m_next.fetch_add(job.batch, std::memory_order_relaxed);
    if (first >= job.count) return true;
    size_t last = std::min(job.count, first + job.batch);
    for (size_t i = first; i < last; ++i) {
      uint32_t n = i + 1 == job.count ? job.last_length : job.block_length;
      job.out[i].sum = RollingSum::Of(job.data + i * job.block_length, n);
    }
    // Whole blocks go through the vector lanes together; a short last block alone.
    size_t whole = last - first;
    if (last == job.count && job.last_length != job.block_length) --whole;
    bool ok = Md4Blocks(job.data + first * job.block_length, whole, job.block_length, job.out[first].strong,
                        sizeof(BlockSum), md4);
    if (ok && first + whole < last) {
      ok = md4->Digest(job.data + (last - 1) * job.block_length, job.last_length, job.out[last - 1].strong);
    }
    if (!ok) {
      m_failed = true;
      return false;
    }
  }
}

void BlockHasher::WorkerLoop() {
  Md4 md4;
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [&] { return m_stop || (m_job_open && m_generation != seen); });
    if (m_stop) return;
    seen = m_generation;
    m_worker_busy = true;
    lock.unlock();
    (void)Drain(&md4);
    lock.lock();
    m_worker_busy = false;
    m_cv.notify_all();
  }
}

bool BlockHasher::Hash(const uint8_t* data, size_t count, uint32_t block_length, uint32_t last_length,
                       BlockSum* out) {
  m_job.data = data;
  m_job.count = count;
  m_job.block_length = block_length;
  m_job.last_length = last_length;
  m_job.out = out;
  // A whole number of vector lanes per batch.
  const size_t lanes = Md4BlockLanes();
  const size_t blocks = std::max<size_t>(1, kBatchBytes / std::max<uint32_t>(1, block_length));
  m_job.batch = (blocks + lanes - 1) / lanes * lanes;
  m_next = 0;
  m_failed = false;
  bool parallel = count >= 2 && count * size_t{block_length} >= kParallelBytes;
  if (parallel && !m_worker.joinable()) {
    try {
      m_worker = std::thread([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      parallel = false;  // no second thread to be had: hash here
    }
  }
  if (!parallel) return Drain(&m_md4);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_job_open = true;
  }
  m_cv.notify_all();
  (void)Drain(&m_md4);
  std::unique_lock<std::mutex> lock(m_mutex);
  m_job_open = false;
  m_cv.wait(lock, [this] { return !m_worker_busy; });
  return !m_failed;
}

}  // namespace delta
