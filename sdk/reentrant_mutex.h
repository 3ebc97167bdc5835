// The reentrant lock that serialises every call into the platform SDK (its
// libraries are not thread-safe), and the process-wide instance.
#pragma once

#include <pthread.h>

#include <mutex>

namespace SDK {

// A lock that its owning thread may take again; it is released when the
// owner has unlocked it as often as it locked it. An unlock by a thread that
// does not hold it does nothing.
class ReentrantMutex {
 public:
  ReentrantMutex() = default;
  ReentrantMutex(const ReentrantMutex&) = delete;
  ReentrantMutex& operator=(const ReentrantMutex&) = delete;

  void lock();
  void unlock();
  // The hold count when the calling thread owns the lock, else 0.
  int HeldByCaller() const;

 private:
  std::mutex m_main;
  mutable std::mutex m_guard;
  pthread_t m_owner{};
  int m_count = 0;
};

// The process-wide platform lock, created on first use.
ReentrantMutex& sdk_mutex();

// Holds sdk_mutex for a scope.
class SdkLock {
 public:
  SdkLock() { sdk_mutex().lock(); }
  ~SdkLock() { sdk_mutex().unlock(); }
  SdkLock(const SdkLock&) = delete;
  SdkLock& operator=(const SdkLock&) = delete;
};

}  // namespace SDK
