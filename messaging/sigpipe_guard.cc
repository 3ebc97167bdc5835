// Blocking SIGPIPE in the calling thread, then discarding the one the
// exchange raised (unless one was pending before).
#include "messaging/sigpipe_guard.h"

#include <pthread.h>

#include <ctime>

SigpipeGuard::SigpipeGuard() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  m_was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &m_saved);
}

SigpipeGuard::~SigpipeGuard() {
  if (!m_was_pending) {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec no_wait{0, 0};
      (void)sigtimedwait(&pipe_only, nullptr, &no_wait);  // takes the pending one
    }
  }
  pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
}
