// TLS reads and writes run the OpenSSL call first (it may hold decrypted
// bytes) and wait on the endpoint only when the library asks for a direction.
#include "cat/ssl_socket.h"

#include <openssl/err.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "cat/io_error.h"
#include "cat/socket.h"
#include "fsutil/logger.h"

namespace cat {
namespace {

// Size of each pread in SendFile and of its one reused buffer; a 200000-byte send goes out as
// chunks of 81920, 81920 and 36160.
constexpr size_t kFileChunk = 81920;
// SSL_read and SSL_write take an int length, so each call is clamped to INT_MAX bytes.
constexpr size_t kMaxCall = INT_MAX;

}  // namespace

// Drains OpenSSL's per-thread error queue, one log line per code, so that stale codes do not
// appear beside a later failure.
void LogSslErrors(const char* component) {
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    TESS_WARNING(component, "[WARNING] ssl(%d): ssl-errors: %s\n", text);
  }
}

SslSocket::~SslSocket() { Release(); }

int SslSocket::SetCertificateChainFile(const std::string& path) {
  // A missing context and a failed load give the same -1; the library's reasons go to the log.
  if (m_ctx == nullptr || SSL_CTX_use_certificate_chain_file(m_ctx.get(), path.c_str()) != 1) {
    LogSslErrors("ssl_debug");
    return -1;
  }
  return 0;
}

int SslSocket::SetPrivateKeyFile(const std::string& path) {
  if (m_ctx == nullptr || SSL_CTX_use_PrivateKey_file(m_ctx.get(), path.c_str(), SSL_FILETYPE_PEM) != 1) {
    LogSslErrors("ssl_debug");
    return -1;
  }
  return 0;
}

int SslSocket::SetCAFile(const std::string& path) {
  if (m_ctx == nullptr || SSL_CTX_load_verify_locations(m_ctx.get(), path.c_str(), nullptr) != 1) {
    LogSslErrors("ssl_debug");
    return -1;
  }
  return 0;
}

void SslSocket::SetVerifyCallback(SSL_verify_cb callback) {
  // Without a context the call does nothing and reports nothing.
  if (m_ctx != nullptr) SSL_CTX_set_verify(m_ctx.get(), SSL_VERIFY_NONE, callback);
}

// The connection is freed before the endpoint clone that it is bound to.
void SslSocket::Release() {
  m_ssl.reset();
  m_endpoint.reset();
}

void SslSocket::SendCloseNotify() {
  const int fd = SSL_get_fd(m_ssl.get());
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  // Non-blocking meanwhile: on a blocking descriptor SSL_shutdown would wait
  // for as long as the peer does not read.
  const bool was_blocking = (flags & O_NONBLOCK) == 0;
  if (was_blocking && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
  // The shorter of the object's timeout and kCloseNoticeSeconds, or kCloseNoticeSeconds when no
  // timeout is set: a timeout of 1 gives 1 second, a timeout of 0 gives 3.
  const int seconds = m_timeout > 0 ? std::min(m_timeout, kCloseNoticeSeconds) : kCloseNoticeSeconds;
  const int64_t deadline = MonotonicMicros() + static_cast<int64_t>(seconds) * 1000000;
  for (;;) {
    const int r = SSL_shutdown(m_ssl.get());
    if (r >= 0) break;  // sent; the peer's own notice is not waited for
    const int wanted = SSL_get_error(m_ssl.get(), r);
    if (wanted != SSL_ERROR_WANT_WRITE && wanted != SSL_ERROR_WANT_READ) break;
    const int64_t left_us = deadline - MonotonicMicros();
    if (left_us <= 0 || (m_controller != nullptr && m_controller->ShouldStop())) break;
    pollfd ready{fd, static_cast<short>(wanted == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    // Each round waits at most one second, so the deadline and the controller are checked again;
    // the +1 keeps a remaining 0.5 ms from rounding down to a zero-timeout poll.
    const int waited = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left_us / 1000 + 1, 1000)));
    if (waited < 0 && errno != EINTR) break;
  }
  // Errors from a shutdown that was given up are dropped, so they do not show up with a later call
  // on this thread.
  ERR_clear_error();
  if (was_blocking) (void)fcntl(fd, F_SETFL, flags);  // the descriptor outlives this object
}

void SslSocket::Close() {
  // No notice is sent before the handshake has finished or once output is closed; a received close
  // notice and a vanished peer both close output.
  if (m_ssl != nullptr && (m_flags & kOutputClosed) == 0 && SSL_is_init_finished(m_ssl.get())) {
    SendCloseNotify();  // best effort; the peer may be gone
  }
  Release();
  m_flags = 0;
  m_error = kIONoError;
}

int SslSocket::Connect(const IOBase* endpoint, bool server) {
  m_flags = 0;
  m_error = kIONoError;
  // Only a cat::Socket supplies a descriptor that OpenSSL can bind to; a null endpoint also fails
  // the cast and gets kSslNotSocket.
  const auto* socket = dynamic_cast<const Socket*>(endpoint);
  if (socket == nullptr) {
    m_error = kSslNotSocket;
    return -1;
  }
  // Any earlier connection is freed only after the endpoint check, so a rejected endpoint leaves
  // the old connection in place.
  Release();
  if (m_ctx == nullptr) {
    m_error = kIOFailed;
    return -1;
  }
  m_ssl.reset(SSL_new(m_ctx.get()));
  if (m_ssl == nullptr) {
    LogSslErrors("ssl_debug");
    m_error = kIOFailed;
    return -1;
  }
  // The clone is kept in m_endpoint while the connection lives, but the descriptor is read from
  // the caller's socket.
  m_endpoint = socket->Clone();
  if (SSL_set_fd(m_ssl.get(), socket->fd()) != 1) {
    LogSslErrors("ssl_debug");
    Release();
    m_error = kIOFailed;
    return -1;
  }
  // No bytes move here; the role only sets how the first SSL_do_handshake, SSL_read or SSL_write
  // begins.
  if (server) {
    SSL_set_accept_state(m_ssl.get());
  } else {
    SSL_set_connect_state(m_ssl.get());
  }
  return 0;
}

int SslSocket::AfterFailure(int r, int default_events, int64_t* last_progress_us) {
  int events = 0;
  // SSL_get_error has to come right after the failing call, before anything else changes the error
  // queue.
  switch (SSL_get_error(m_ssl.get(), r)) {
    case SSL_ERROR_NONE: return 1;
    case SSL_ERROR_WANT_READ: events = kWaitReadable; break;
    case SSL_ERROR_WANT_WRITE: events = kWaitWritable; break;
    // These name no direction, so the caller's default is awaited: both directions for the
    // handshake, one for Read or Write.
    case SSL_ERROR_WANT_X509_LOOKUP:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT: events = default_events; break;
    case SSL_ERROR_SYSCALL:
      // An empty error queue with r == 0 means the peer closed the transport without a close
      // notice; input and output both end, but unlike a clean close this still counts as a
      // failure.
      if (ERR_peek_error() == 0 && r == 0) m_flags |= kEndOfInput | kOutputClosed;
      LogSslErrors("ssl_debug");
      m_error = kIOFailed;
      return 0;
    // The peer's close notice ends input and output without an error, and Read reports it as a
    // short count.
    case SSL_ERROR_ZERO_RETURN:
      m_flags |= kEndOfInput | kOutputClosed;
      return 0;
    default:
      LogSslErrors("ssl_debug");
      m_error = kIOFailed;
      return 0;
  }
  // A failed wait ends the call; otherwise the caller retries the same TLS call.
  if (AwaitEndpoint(events, *last_progress_us) == 0) return 0;
  return 1;
}

int SslSocket::Handshake() {
  // The wait budget handed to AfterFailure starts here; Handshake itself never moves it forward
  // between rounds.
  int64_t started = MonotonicMicros();
  for (;;) {
    if (m_controller != nullptr && m_controller->ShouldStop()) {
      m_error = kIOStopped;
      break;
    }
    const int r = SSL_do_handshake(m_ssl.get());
    if (r == 1) return 0;
    if (AfterFailure(r, kWaitReadable | kWaitWritable, &started) == 0) break;
  }
  // A close notice during the handshake leaves no error from AfterFailure, so a generic failure is
  // set before the connection is dropped.
  if (m_error == kIONoError) m_error = kIOFailed;  // a peer that closed during the handshake
  Release();
  return -1;
}

ssize_t SslSocket::Read(void* buffer, size_t length) {
  // With no connection this returns -1 and sets no error; otherwise the count is returned, even
  // when an error or end of input cut it short.
  if (m_ssl == nullptr) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  int64_t last_progress = MonotonicMicros();
  // Loops until the buffer is full, so one call may span several TLS records; a length of 0
  // returns 0 without calling OpenSSL.
  while ((m_flags & kEndOfInput) == 0 && m_error == kIONoError && done < length) {
    if (m_controller != nullptr && m_controller->ShouldStop()) {
      m_error = kIOStopped;
      break;
    }
    const size_t want = std::min(ReadAllowance(length - done), kMaxCall);
    const int r = SSL_read(m_ssl.get(), out + done, static_cast<int>(want));
    if (r > 0) {
      // Each success resets last_progress, so the timeout measures idle time, not the whole
      // transfer.
      AfterRead(static_cast<size_t>(r));
      done += static_cast<size_t>(r);
      last_progress = MonotonicMicros();
      continue;
    }
    AfterRead(0);
    if (AfterFailure(r, kWaitReadable, &last_progress) == 0) break;
  }
  return static_cast<ssize_t>(done);
}

ssize_t SslSocket::Write(const void* buffer, size_t length) {
  if (m_ssl == nullptr) return -1;
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  int64_t last_progress = MonotonicMicros();
  // Keeps writing until everything is taken; a close that an earlier Read saw stops it through
  // kOutputClosed.
  while ((m_flags & kOutputClosed) == 0 && m_error == kIONoError && done < length) {
    if (m_controller != nullptr && m_controller->ShouldStop()) {
      m_error = kIOStopped;
      break;
    }
    const size_t want = std::min(WriteAllowance(length - done), kMaxCall);
    const int r = SSL_write(m_ssl.get(), in + done, static_cast<int>(want));
    if (r > 0) {
      AfterWrite(static_cast<size_t>(r));
      done += static_cast<size_t>(r);
      last_progress = MonotonicMicros();
      continue;
    }
    AfterWrite(0);
    if (AfterFailure(r, kWaitWritable, &last_progress) == 0) break;
  }
  return static_cast<ssize_t>(done);
}

int64_t SslSocket::SendFile(File* file, int64_t offset, int64_t length) {
  // Unlike Read and Write, a missing connection here sets kIOWrongEndpoint.
  if (m_ssl == nullptr) {
    m_error = kIOWrongEndpoint;
    return -1;
  }
  std::vector<char> chunk(kFileChunk);
  int64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kFileChunk, length - done));
    const ssize_t got = ::pread(file->fd(), chunk.data(), want, offset + done);
    // A short pread, including one that reaches past the end of the file, fails the whole send
    // with -1 even after earlier chunks went out.
    if (got != static_cast<ssize_t>(want)) {
      m_error = kIOFailed;
      return -1;
    }
    const ssize_t sent = Write(chunk.data(), want);
    // A short Write leaves its error in m_error, and the bytes counted so far are returned.
    if (sent > 0) done += sent;
    if (sent != static_cast<ssize_t>(want)) break;
  }
  return done;
}

int SslSocket::Flush() {
  if (m_ssl == nullptr) return -1;
  BIO* wbio = SSL_get_wbio(m_ssl.get());
  return wbio != nullptr && BIO_flush(wbio) == 1 ? 0 : -1;
}

}  // namespace cat
