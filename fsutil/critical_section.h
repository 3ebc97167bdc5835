// A critical section over either a process mutex (threads of one process)
// or a lock file descriptor (processes that open the same file, via flock).
#pragma once

#include <mutex>

class CriticalSection {
 public:
  // The mutex form; the mutex must outlive the section.
  explicit CriticalSection(std::mutex& mutex) : m_mutex(&mutex) {}
  // The file-lock form over `fd`, which the caller owns.
  explicit CriticalSection(int fd) : m_fd(fd) {}
  ~CriticalSection() { Leave(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Locks the mutex or takes an exclusive flock; nothing when entered
  // already. Returns 0, or -1 after logging when the flock fails (the
  // section is then not entered).
  [[nodiscard]] int Enter();
  // Unlocks; nothing when not entered.
  void Leave();
  bool is_entered() const { return m_entered; }

 private:
  std::mutex* m_mutex = nullptr;
  int m_fd = -1;
  bool m_entered = false;
};
