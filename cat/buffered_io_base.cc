/*
 * Implements the shared transfer logic of BufferedIOBase: the readiness wait with its stop and
 * timeout checks, the controller hooks, first-error recording and the file copy paths. SendFile
 * chooses by endpoint type. A file endpoint gets chunks of the file through the subclass's Write.
 * A socket endpoint first has its buffer flushed and then gets the file through sendfile in
 * allowance-limited steps. ReceiveFile runs the other way, through the subclass's Read, and syncs
 * the file at the end. MoveTo hands the endpoint, timeout and controller over to another object.
 */
#include "cat/buffered_io_base.h"

#include <sys/sendfile.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "cat/io_error.h"
#include "cat/socket.h"

namespace cat {
namespace {

// Step size of both read/write copy paths and the size PrepareFileCopy gives the buffer. In the
// test, copying 160000 bytes from offset 50000 of a 200000-byte file moves one whole 81920 chunk,
// then gets only 68080 of the next 78080 and stops.
constexpr size_t kFileCopyChunk = 81920;
// Upper bound for one sendfile call before the controller's write allowance can shrink it further.
constexpr size_t kSendFileChunk = 524288;

}  // namespace

// The monotonic clock keeps wall-clock changes out of the timeout. For example, 2 s and 500000 ns
// give 2000500.
int64_t MonotonicMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Attach makes `other` clone the endpoint, so the Close that follows drops only this object's
// clone. When Attach fails, this object keeps its endpoint and returns -1.
int BufferedIOBase::MoveTo(BufferedIOBase* other) {
  if (other == nullptr || m_endpoint == nullptr) return -1;
  other->SetTimeout(m_timeout);
  other->SetController(m_controller);
  if (other->Attach(m_endpoint.get()) != 0) return -1;
  Close();
  return 0;
}

// The timeout counts from `last_progress_us`, the last time bytes moved, not from this call. Each
// pass waits at most kWaitSeconds, so the stop request and the timeout are looked at between
// waits.
int BufferedIOBase::AwaitEndpoint(int events, int64_t last_progress_us) {
  for (;;) {
    if (m_controller != nullptr && m_controller->ShouldStop()) {
      m_error = kIOStopped;
      return 0;
    }
    int rc = m_endpoint->Wait(events, kWaitSeconds);
    if (rc > 0) return 1;
    if (rc < 0) {
      // An interrupted wait is simply retried, with no timeout check.
      if (errno == EINTR) continue;
      m_error = kIOFailed;
      return 0;
    }
    // Only a wait that returned 0 gets here. With m_timeout 0 this test never fires, and the loop
    // ends only on readiness, stop or a failed wait. With a timeout of 1 s and a silent peer, it
    // fires after the first full 3-second wait.
    if (m_timeout > 0 && MonotonicMicros() - last_progress_us > static_cast<int64_t>(m_timeout) * 1000000) {
      m_error = kIOTimedOut;
      return 0;
    }
  }
}

// The clamp keeps a controller that answers 0 from stalling the loops. It also keeps one that
// answers more than asked from overrunning the caller's buffer.
size_t BufferedIOBase::ReadAllowance(size_t wanted) {
  if (m_controller == nullptr) return wanted;
  return std::clamp<size_t>(m_controller->ReadAllowance(wanted), 1, wanted);
}

size_t BufferedIOBase::WriteAllowance(size_t wanted) {
  if (m_controller == nullptr) return wanted;
  return std::clamp<size_t>(m_controller->WriteAllowance(wanted), 1, wanted);
}

void BufferedIOBase::AfterRead(size_t bytes) {
  if (m_controller != nullptr) m_controller->AfterRead(bytes);
}

void BufferedIOBase::AfterWrite(size_t bytes) {
  if (m_controller != nullptr) m_controller->AfterWrite(bytes);
}

// Keeps the first cause, so a later generic failure cannot hide a more specific one.
void BufferedIOBase::SetErrorOnce(int code) {
  if (m_error == kIONoError) m_error = code;
}

// The endpoint is checked as a File first. Anything that is neither a File nor a Socket gets -1
// with kIOWrongEndpoint.
int64_t BufferedIOBase::SendFile(File* file, int64_t offset, int64_t length) {
  if (dynamic_cast<File*>(m_endpoint.get()) != nullptr) return SendFileThroughWrite(file, offset, length);
  if (auto* socket = dynamic_cast<Socket*>(m_endpoint.get())) {
    return SendFileToSocket(socket->fd(), file, offset, length);
  }
  m_error = kIOWrongEndpoint;
  return -1;
}

// An allocation failure becomes kIOFailed instead of an exception. The seek sets the position both
// copy directions start from.
bool BufferedIOBase::PrepareFileCopy(File* file, int64_t offset, std::vector<char>* buffer) {
  try {
    buffer->resize(kFileCopyChunk);
  } catch (const std::bad_alloc&) {
    m_error = kIOFailed;
    return false;
  }
  if (file->Seek(offset) != 0) {
    m_error = kIOFailed;
    return false;
  }
  return true;
}

// The count returned is the bytes Write accepted; with a buffering Write some may still sit in the
// buffer until Flush.
int64_t BufferedIOBase::SendFileThroughWrite(File* file, int64_t offset, int64_t length) {
  std::vector<char> buffer;
  if (!PrepareFileCopy(file, offset, &buffer)) return -1;
  int64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kFileCopyChunk, length - done));
    ssize_t got = file->Read(buffer.data(), want);
    if (got != static_cast<ssize_t>(want)) {
      SetErrorOnce(kIOFailed);  // the source is shorter than promised
      break;
    }
    ssize_t put = Write(buffer.data(), want);
    if (put > 0) done += put;
    if (put != static_cast<ssize_t>(want)) {
      SetErrorOnce(kIOFailed);
      break;
    }
  }
  return done;
}

// The flush puts already buffered bytes on the socket ahead of the file's bytes; if it fails,
// nothing is sent and 0 comes back. The file position is passed explicitly on each round as offset
// + done.
int64_t BufferedIOBase::SendFileToSocket(int socket_fd, File* file, int64_t offset, int64_t length) {
  if (Flush() != 0) return 0;
  int64_t last_progress = MonotonicMicros();
  int64_t done = 0;
  while (done < length) {
    // Each step waits for writability first, so the stop request and the timeout apply to sendfile
    // as well.
    if (AwaitEndpoint(kWaitWritable, last_progress) == 0) break;
    const size_t want = WriteAllowance(static_cast<size_t>(std::min<int64_t>(kSendFileChunk, length - done)));
    off_t position = static_cast<off_t>(offset + done);
    ssize_t sent = ::sendfile(socket_fd, file->fd(), &position, want);
    if (sent < 0) {
      // EAGAIN goes back to AwaitEndpoint instead of spinning on the socket.
      if (errno == EINTR || errno == EAGAIN) continue;
      m_error = kIOFailed;
      break;
    }
    // The code takes a 0 result as a closed output and ends the copy.
    if (sent == 0) {
      m_flags |= kOutputClosed;
      break;
    }
    done += sent;
    // The timeout clock restarts only when bytes move, so it measures idle time.
    last_progress = MonotonicMicros();
    AfterWrite(static_cast<size_t>(sent));
  }
  return done;
}

// The count is of bytes the file accepted. A short copy still returns that count, except when the
// error is kIONoSpace or kIOFileTooLarge.
int64_t BufferedIOBase::ReceiveFile(File* file, int64_t offset, int64_t length) {
  std::vector<char> buffer;
  if (!PrepareFileCopy(file, offset, &buffer)) return -1;
  int64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kFileCopyChunk, length - done));
    ssize_t got = Read(buffer.data(), want);
    // End of input lands here as well as a failed Read, so asking for more than the source holds
    // leaves kIOFailed recorded, unless an earlier error was recorded already.
    if (got < 1) {
      SetErrorOnce(kIOFailed);
      break;
    }
    ssize_t put = file->Write(buffer.data(), static_cast<size_t>(got));
    if (put < 0) {
      m_error = IOErrorFromWriteErrno(file->LastErrno());
      break;
    }
    if (put > 0) done += put;
    if (put != got) {
      m_error = kIOFailed;
      break;
    }
  }
  // The sync runs even after a short copy, so the partly stored bytes reach the file before the
  // count is returned.
  if (m_error == kIONoSpace || m_error == kIOFileTooLarge) return -1;
  if (file->Sync() != 0) {
    m_error = IOErrorFromWriteErrno(file->LastErrno());
    return -1;
  }
  return done;
}

}  // namespace cat
