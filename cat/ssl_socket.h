// cat::SslSocket: TLS over a socket endpoint as a buffered IO object, under
// the same controller, timeout and error rules as cat::BufferedIO. The server
// and client sides (ssl_server_socket.h, ssl_client_socket.h) add the
// handshake that Attach performs.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "cat/buffered_io_base.h"

namespace cat {

// Codes added to io_error.h by the TLS objects.
inline constexpr int kSslNotSocket = -100;       // Attach got no endpoint, or not a cat::Socket
inline constexpr int kSslVerifyFailed = -101;    // certificate verification or host name check
inline constexpr int kSslSignatureMismatch = -102;  // the peer certificate's signature text differs

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

class SslSocket : public BufferedIOBase {
 public:
  ~SslSocket() override;

  // Context set-up; each returns 0 or -1 (the TLS errors are logged).
  [[nodiscard]] int SetCertificateChainFile(const std::string& path);
  [[nodiscard]] int SetPrivateKeyFile(const std::string& path);  // PEM
  [[nodiscard]] int SetCAFile(const std::string& path);
  // Verification mode "none" with `callback` deciding each certificate.
  void SetVerifyCallback(SSL_verify_cb callback);

  // False when the context could not be created.
  bool HasContext() const { return m_ctx != nullptr; }

  static constexpr int kCloseNoticeSeconds = 3;

  // Sends close_notify when connected, waiting at most kCloseNoticeSeconds
  // (or the timeout, when shorter) for the peer to take it; then frees the
  // connection and the endpoint clone, clears flags and error.
  void Close() override;
  ssize_t Read(void* buffer, size_t length) override;
  ssize_t Write(const void* buffer, size_t length) override;
  // Always through Write: the kernel's file-to-socket copy would bypass TLS.
  int64_t SendFile(File* file, int64_t offset, int64_t length) override;
  // Flushes the connection's write BIO: 0 or -1.
  int Flush() override;

 protected:
  explicit SslSocket(SslCtxPtr ctx) : m_ctx(std::move(ctx)) {}

  // Common start of Attach: checks the endpoint (kSslNotSocket), makes a
  // fresh connection on a clone of it. 0 or -1 with the error set.
  int Connect(const IOBase* endpoint, bool server);
  // Runs the handshake to completion: 0, or -1 with the connection released.
  int Handshake();
  // Releases the connection and the endpoint clone.
  void Release();

  SslCtxPtr m_ctx;
  SslPtr m_ssl;

 private:
  // What to do after a TLS call returned `r` <= 0: 1 retry (after waiting
  // for the wanted direction, `default_events` when the library does not
  // say), 0 the call failed (error or end flags set).
  int AfterFailure(int r, int default_events, int64_t* last_progress_us);
  // Sends the close notice within the time limit of Close; failures are
  // dropped, the descriptor keeps its blocking mode.
  void SendCloseNotify();
};

// Writes the pending TLS errors to the log as "ssl-errors" lines under
// `component` and empties the queue.
void LogSslErrors(const char* component);

}  // namespace cat
