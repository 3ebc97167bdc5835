// SigpipeGuard: while it lives, a write to a socket whose peer has gone
// fails with EPIPE in this thread instead of ending the process. Library
// code uses it around exchanges, so that no process has to give up its own
// SIGPIPE handling for it.
#pragma once

#include <signal.h>

class SigpipeGuard {
 public:
  SigpipeGuard();
  // Consumes a SIGPIPE raised meanwhile in this thread, then restores the mask.
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t m_saved;
  bool m_was_pending = false;
};
