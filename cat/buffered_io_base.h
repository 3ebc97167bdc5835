// The buffered IO object interface: an owned endpoint clone, a borrowed
// controller, an inactivity timeout and one recorded error code (io_error.h)
// that explains why a transfer moved fewer bytes than asked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cat/buffered_io_controller.h"
#include "cat/file.h"
#include "cat/io_base.h"

namespace cat {

class BufferedIOBase {
 public:
  BufferedIOBase() = default;
  virtual ~BufferedIOBase() = default;
  BufferedIOBase(const BufferedIOBase&) = delete;
  BufferedIOBase& operator=(const BufferedIOBase&) = delete;

  // Hands this object's endpoint, timeout and controller to `other`
  // (attaching it) and closes this object: 0, or -1 when either has no
  // endpoint to give or the attach fails.
  [[nodiscard]] virtual int MoveTo(BufferedIOBase* other);
  // Owns a clone of `endpoint` from now on and clears flags and error: 0 or -1.
  [[nodiscard]] virtual int Attach(const IOBase* endpoint) = 0;
  // Releases buffers and the endpoint clone, clears flags and error. The
  // descriptor itself stays open.
  virtual void Close() = 0;
  // Bytes moved; fewer than asked only at end of input, when the output was
  // closed, or with error() telling why. -1 when nothing is attached.
  [[nodiscard]] virtual ssize_t Read(void* buffer, size_t length) = 0;
  [[nodiscard]] virtual ssize_t Write(const void* buffer, size_t length) = 0;
  // Copies `length` bytes of `file` from `offset` to the endpoint: the
  // bytes copied, or -1 (error kIOWrongEndpoint when the endpoint is
  // neither a file nor a socket, kIOFailed on memory or seek failure).
  [[nodiscard]] virtual int64_t SendFile(File* file, int64_t offset, int64_t length);
  // Stores `length` bytes read from this object into `file` at `offset`
  // and syncs it: the bytes stored, or -1 on a failed seek or sync, or
  // with error kIONoSpace or kIOFileTooLarge.
  [[nodiscard]] virtual int64_t ReceiveFile(File* file, int64_t offset, int64_t length);
  // Writes out what is buffered: 0 or -1.
  [[nodiscard]] virtual int Flush() = 0;

  void SetController(BufferedIOController* controller) { m_controller = controller; }
  void SetTimeout(int seconds) { m_timeout = seconds; }
  int error() const { return m_error; }
  bool EndOfInput() const { return m_endpoint != nullptr && (m_flags & kEndOfInput) != 0; }
  bool OutputOpen() const { return m_endpoint != nullptr && (m_flags & kOutputClosed) == 0; }

 protected:
  static constexpr unsigned kEndOfInput = 1;
  static constexpr unsigned kOutputClosed = 2;
  // Each wait for readiness lasts this long before the stop test and the
  // timeout are looked at again.
  static constexpr int kWaitSeconds = 3;

  // Waits until the endpoint is ready for `events`, asking the controller
  // to stop before each wait. 1 when ready; 0 with the error set (stopped,
  // wait failure, or no progress since `*last_progress_us` for longer than
  // the timeout).
  [[nodiscard]] int AwaitEndpoint(int events, int64_t last_progress_us);
  // The allowance, kept within 1..wanted.
  size_t ReadAllowance(size_t wanted);
  size_t WriteAllowance(size_t wanted);
  void AfterRead(size_t bytes);
  void AfterWrite(size_t bytes);
  // Records `code` unless an error is already recorded.
  void SetErrorOnce(int code);

  std::unique_ptr<IOBase> m_endpoint;
  BufferedIOController* m_controller = nullptr;
  int m_timeout = 0;
  unsigned m_flags = 0;
  int m_error = 0;

 private:
  int64_t SendFileThroughWrite(File* file, int64_t offset, int64_t length);
  // Sizes `*buffer` for one copy step and seeks `file` to `offset`. False,
  // with the error field at kIOFailed, when either fails.
  bool PrepareFileCopy(File* file, int64_t offset, std::vector<char>* buffer);
  int64_t SendFileToSocket(int socket_fd, File* file, int64_t offset, int64_t length);
};

// Microseconds of the monotonic clock.
int64_t MonotonicMicros();

}  // namespace cat
