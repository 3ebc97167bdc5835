/*
 * Reentrancy comes from two mutexes: m_guard briefly protects owner and count, while m_main stays
 * locked for the whole outermost hold.
 */
#include "sdk/reentrant_mutex.h"

namespace SDK {

void ReentrantMutex::lock() {
  const pthread_t self = pthread_self();
  {
    std::lock_guard<std::mutex> guard(m_guard);
    if (m_count != 0 && pthread_equal(m_owner, self)) {
      ++m_count;
      return;
    }
  }
  // Blocks with m_guard released, so the current owner can still unlock and other threads can
  // still query meanwhile.
  m_main.lock();
  std::lock_guard<std::mutex> guard(m_guard);
  m_owner = self;
  m_count = 1;
}

void ReentrantMutex::unlock() {
  std::lock_guard<std::mutex> guard(m_guard);
  if (m_count == 0 || !pthread_equal(m_owner, pthread_self())) return;
  if (--m_count == 0) m_main.unlock();
}

int ReentrantMutex::HeldByCaller() const {
  std::lock_guard<std::mutex> guard(m_guard);
  return m_count != 0 && pthread_equal(m_owner, pthread_self()) ? m_count : 0;
}

ReentrantMutex& sdk_mutex() {
  static ReentrantMutex mutex;  // destroyed at exit
  return mutex;
}

}  // namespace SDK
