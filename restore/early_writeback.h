// Writing a folder restore's files out while the walk still makes them. The
// sync before the final move must find every restored byte on the disk; left
// to that moment, the whole tree is written while nothing else happens. A
// thread of its own syncs the download folder's file system every so often
// instead, so the disk writes what the walk made meanwhile and the final
// sync finds little left. It only gives a head start: the final sync still
// decides.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace restore {

class EarlyWriteback {
 public:
  // Starts syncing the file system of the open folder `folder_fd` every
  // `period` while the object lives; the descriptor must stay open as long.
  explicit EarlyWriteback(int folder_fd, std::chrono::milliseconds period = std::chrono::milliseconds(150));
  // Stops the thread and waits for it (and for a sync it is in).
  ~EarlyWriteback();
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;

 private:
  void Run(int folder_fd, std::chrono::milliseconds period);

  std::mutex m_mutex;
  std::condition_variable m_stop_signal;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace restore
