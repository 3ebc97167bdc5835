/*
 * Starts a thread that calls fs_flush_ahead on the folder every period until the destructor sets
 * m_stop under the mutex and signals it.
 */
#include "restore/early_writeback.h"

#include <system_error>

#include "fsutil/fs_calls.h"

namespace restore {

EarlyWriteback::EarlyWriteback(int folder_fd, std::chrono::milliseconds period) {
  try {
    m_thread = std::thread([this, folder_fd, period] { Run(folder_fd, period); });
  } catch (const std::system_error&) {
    // No thread to be had: the final sync writes everything.
  }
}

EarlyWriteback::~EarlyWriteback() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_stop_signal.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void EarlyWriteback::Run(int folder_fd, std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate form returns true only once m_stop is set, despite spurious wakes. The flush
  // runs unlocked, so the destructor can set the flag meanwhile.
  while (!m_stop_signal.wait_for(lock, period, [this] { return m_stop; })) {
    lock.unlock();
    fs_flush_ahead(folder_fd);
    lock.lock();
  }
}

}  // namespace restore
