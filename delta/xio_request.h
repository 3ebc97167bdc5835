// XioRequest: one POSIX asynchronous write in flight, with 64-bit offsets.
// Files written this way are opened in append mode, so every request lands
// at the end of the file although its offset is 0.
#pragma once

#include <aio.h>

#include <cstddef>

#include "delta/xio_file.h"

namespace delta {

// Up to this many bytes a write goes out at once: handing it to the
// asynchronous writer's thread and waiting for it costs more than the
// overlap with other outputs saves.
inline constexpr size_t kSmallWriteBytes = 65536;

class XioRequest {
 public:
  XioRequest() = default;
  // Waits for a request still in flight, so its buffer may be released.
  ~XioRequest();
  XioRequest(const XioRequest&) = delete;
  XioRequest& operator=(const XioRequest&) = delete;

  // Starts writing `len` bytes of `buf` to `file`. The buffer must stay
  // untouched until wait() has returned. 0, or -1 (message "aio_write").
  [[nodiscard]] int submit(XioFile* file, const void* buf, size_t len);
  // Writes `len` bytes of `buf` to `file`: up to kSmallWriteBytes whole
  // before it returns, more with submit(). 0, or -1 with errno (message
  // "write" for a failed immediate write); in_flight() tells which it was.
  [[nodiscard]] int submit_or_write(XioFile* file, const void* buf, size_t len);
  // Suspends until the request completes; bytes written, or -1 with errno
  // set to the request's error (messages "aio_suspend", "aio_error", "aio_return").
  [[nodiscard]] ssize_t wait();
  // wait(), then writes synchronously whatever a short asynchronous write
  // left over, so the whole buffer is on file. 0, or -1 with errno set.
  [[nodiscard]] int wait_complete();
  bool in_flight() const { return m_in_flight; }

 private:
  struct aiocb64 m_cb {};
  XioFile* m_file = nullptr;
  bool m_in_flight = false;
  int m_forced_errno = 0;
};

}  // namespace delta
