// Channel over cat::BufferedIO (or a TLS object after the upgrade). Every
// byte read or written passes the digest when hashing is on, which is why
// hashed file transfers go in chunks instead of the kernel's copy.
#include "messaging/channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "cat/buffered_io.h"
#include "cat/io_error.h"
#include "cat/ssl_client_socket.h"
#include "cat/ssl_server_socket.h"
#include "common/platform_path.h"
#include "fsutil/crypto_provider.h"
#include "fsutil/logger.h"
#include "fsutil/string_util.h"
#include "messaging/channel_error.h"

namespace {

// Logger level key that filters every message in this file.
constexpr const char* kLog = "channel_debug";
// Seconds passed to SetLinger for TCP sockets and for descriptors opened with setup.
constexpr int kLingerSeconds = 3;

using namespace channel_error;

// MD4 and a few other digests live in the legacy provider of OpenSSL 3.
EVP_MD* FetchDigest(const std::string& name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name.c_str(), nullptr);
  if (md != nullptr) return md;
  // The failed fetch is cleared from the error queue so it is not reported later by
  // LogSslErrorQueue. The legacy provider is then loaded and the fetch retried once; a failed load
  // gives nullptr.
  ERR_clear_error();
  if (EnsureLegacyProvider() != 0) return nullptr;
  return EVP_MD_fetch(nullptr, name.c_str(), nullptr);
}

// Package code of a file transfer that stopped with buffered IO error `io_error`.
int TransferCode(int io_error) {
  // No space maps to kDiskFull and file too large maps to kFileTooBig; every other error maps to
  // kIOError.
  if (io_error == cat::kIONoSpace) return kDiskFull;
  if (io_error == cat::kIOFileTooLarge) return kFileTooBig;
  return kIOError;
}

void LogSslErrorQueue() {
  unsigned long code;
  // Drains the whole OpenSSL error queue, one warning per entry, so stale errors cannot show up in
  // a later report.
  while ((code = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    TESS_WARNING(kLog, "[WARNING] channel(%d): ssl-errors: %s\n", text);
  }
}

}  // namespace

// Shared by all channels and read only when a channel is upgraded to TLS: the server chain and
// key, and the client CA bundle.
ustring Channel::m_cert_path = PlatformPath("/usr/local/etc/certificate/Tessarine/TessarineServer/fullchain.pem");
ustring Channel::m_key_path = PlatformPath("/usr/local/etc/certificate/Tessarine/TessarineServer/privkey.pem");
ustring Channel::m_ca_path = PlatformPath("/usr/local/etc/certificate/Tessarine/ca") + "/certs.pem";

// A chunk size of 0 falls back to kDefaultBufferSize.
Channel::Channel(uint32_t chunk_size) : m_chunk_size(chunk_size > 0 ? chunk_size : kDefaultBufferSize) {}

// Close flushes before shutting down, so destroying an open channel still pushes out buffered
// writes; its result is dropped.
Channel::~Channel() { (void)Close(); }

// The buffered layer gets the current timeout and the shared controller, so later SetDeadline and
// SetRateSource calls act on it. If attaching fails, the socket is closed, so the descriptor is
// consumed either way.
int Channel::AttachSocket(int fd) {
  m_socket = std::make_unique<cat::Socket>(fd);
  auto io = std::make_unique<cat::BufferedIO>();
  io->SetTimeout(m_timeout);
  io->SetController(&m_controller);
  if (io->Attach(m_socket.get()) != 0) {
    m_socket->Close();
    m_socket.reset();
    return kSystemError;
  }
  m_io = std::move(io);
  m_is_ssl = false;
  return kSuccess;
}

int Channel::OpenUnix(const std::string& path, int connect_seconds) {
  if (IsOpen()) {
    TESS_ERROR(kLog, "[ERROR] channel(%d): Open: Channel already opened.");
    return kInvalidArgument;
  }
  // SOCK_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    TESS_WARNING(kLog, "[WARNING] channel(%d): Channel: Can not open socket. %s\n", strerror(errno));
    return kSystemError;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte short leaves the zeroed struct's final byte as the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // Non-blocking from the start: a Unix-domain connect then fails with
  // EAGAIN instead of waiting for room in a full listen queue.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    TESS_ERROR(kLog, "[ERROR] channel(%d): Channel: Cannot set the fd as nonblocking at '%s'. %s\n", path.c_str(),
               strerror(errno));
    ::close(fd);
    return kSystemError;
  }
  // Absolute monotonic give-up time. For example, connect_seconds 5 gives now + 5,000,000 µs.
  const int64_t give_up_us = cat::MonotonicMicros() + static_cast<int64_t>(connect_seconds) * 1000000;
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      // A full listen queue is retried every 10 ms until the give-up time, and with
      // connect_seconds of 0 or less it is retried without limit. Any error other than EINTR or
      // EAGAIN ends the attempt with kIOError.
      if (connect_seconds <= 0 || cat::MonotonicMicros() < give_up_us) {
        usleep(10000);
        continue;
      }
      TESS_WARNING(kLog, "[WARNING] channel(%d): Channel: Can not connect to server at '%s'. %s\n", path.c_str(),
                   strerror(ETIMEDOUT));
      ::close(fd);
      return kConnectionTimeout;
    }
    TESS_WARNING(kLog, "[WARNING] channel(%d): Channel: Can not connect to server at '%s'. %s\n", path.c_str(),
                 strerror(err));
    ::close(fd);
    return kIOError;
  }
  return AttachSocket(fd);
}

int Channel::OpenDescriptor(int fd, bool setup) {
  if (IsOpen()) {
    TESS_ERROR(kLog, "[ERROR] channel(%d): Open: Channel already opened.");
    return kInvalidArgument;
  }
  if (fd < 0) return kInvalidArgument;
  TESS_DEBUG(kLog, "[DEBUG] channel(%d): Channel: opening socket %d\n", fd);
  // With setup false, the socket's options are left as they are. With setup true, linger is set
  // and the socket made non-blocking; either failure returns kSystemError before attaching.
  if (setup) {
    cat::Socket socket(fd);
    if (socket.SetLinger(kLingerSeconds) != 0) {
      TESS_WARNING(kLog, "[WARNING] channel(%d): Open: SetLinger to socket [%d] failed, %s\n", fd, strerror(errno));
      return kSystemError;
    }
    if (socket.SetBlocking(false) != 0) {
      TESS_WARNING(kLog, "[WARNING] channel(%d): Open: SetNonBlock to socket [%d] failed, %s\n", fd, strerror(errno));
      return kSystemError;
    }
  }
  return AttachSocket(fd);
}

int Channel::Connect(const std::string& host, int port) {
  // The range check keeps the uint16_t casts below lossless.
  if (port < 1 || port > 65535) return -1;
  unsigned char probe[sizeof(in6_addr)];
  // Only numeric addresses are accepted: IPv4 is tried first, then IPv6, and anything else gives
  // -1. `probe` is sized for the larger IPv6 form.
  if (inet_pton(AF_INET, host.c_str(), probe) == 1) {
    return cat::ConnectIPv4(host, static_cast<uint16_t>(port), m_timeout, nullptr);
  }
  if (inet_pton(AF_INET6, host.c_str(), probe) == 1) {
    return cat::ConnectIPv6(host, static_cast<uint16_t>(port), m_timeout, nullptr);
  }
  return -1;
}

int Channel::OpenTcp(const std::string& host, int port) {
  if (IsOpen()) {
    TESS_ERROR(kLog, "[ERROR] channel(%d): Open: Channel already opened.");
    return kInvalidArgument;
  }
  const int fd = Connect(host, port);
  // Connect failures return -1 rather than a channel error code.
  if (fd < 0) return -1;
  cat::Socket socket(fd);
  if (socket.SetLinger(kLingerSeconds) != 0 || socket.SetBlocking(false) != 0) {
    TESS_WARNING(kLog, "[WARNING] channel(%d): Open: SetNonBlock to socket [%d] failed, %s\n", fd, strerror(errno));
    ::close(fd);
    return kSystemError;
  }
  const int on = 1;
  // Keep-alive is optional: failing to set it is only logged at debug level.
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) {
    TESS_DEBUG(kLog, "[DEBUG] channel(%d): Channel::Open: SetupTcpKeepAlive failed (ignoring)\n");
  }
  return AttachSocket(fd);
}

int Channel::Close() {
  int rc = kSuccess;
  if (m_io != nullptr) {
    // Pending output is flushed before the shutdown so it is sent. A failed flush makes Close
    // return kIOError, but teardown continues.
    if (m_io->Flush() != 0) {
      rc = kIOError;
      TESS_WARNING(kLog, "[WARNING] channel(%d): FlushWrite: %s\n", ErrorText(rc));
    }
    m_io->Close();
    m_io.reset();
  }
  if (m_socket != nullptr) {
    (void)m_socket->Shutdown();  // the peer may have gone already
    m_socket->Close();
    m_socket.reset();
    TESS_DEBUG(kLog, "[DEBUG] channel(%d): Channel has been closed.\n");
  }
  // A reopened channel therefore starts in plain mode.
  m_is_ssl = false;
  return rc;
}

void Channel::SetTimeout(int seconds) {
  m_timeout = seconds;
  // The stored value is used by layers attached later and is applied at once to the current layer.
  if (m_io != nullptr) m_io->SetTimeout(seconds);
}

void Channel::SetDeadline(int seconds) {
  // For example, 30 gives now + 30,000,000 µs on the controller shared by every IO layer, while 0
  // or less passes 0.
  m_controller.SetDeadline(seconds > 0 ? cat::MonotonicMicros() + static_cast<int64_t>(seconds) * 1000000 : 0);
}

void Channel::SetRateSource(cat::RateSource* source) { m_controller.SetRateSource(source); }

int Channel::EnableHashing(const std::string& algorithm) {
  std::unique_ptr<EVP_MD, MdFree> md(FetchDigest(algorithm));
  if (md == nullptr) {
    ERR_clear_error();
    return kInvalidArgument;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1) {
    ERR_clear_error();
    return kSystemError;
  }
  // The old digest state is replaced only after fetch and init both succeeded, so a failed call
  // leaves earlier hashing running.
  m_md = std::move(md);
  m_md_ctx = std::move(ctx);
  return kSuccess;
}

void Channel::DisableHashing() {
  m_md_ctx.reset();
  m_md.reset();
}

int Channel::GetHash(std::string* hex) const {
  if (m_md_ctx == nullptr) return kInvalidArgument;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> copy(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Finalizing a copy lets the hash be read mid-stream while the running context keeps
  // accumulating.
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy.get(), m_md_ctx.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest, &size) != 1) {
    ERR_clear_error();
    return kSystemError;
  }
  *hex = HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
  return kSuccess;
}

int Channel::ResetHash() {
  if (m_md_ctx == nullptr) return kInvalidArgument;
  // Restarts the same algorithm from an empty state without fetching it again.
  return EVP_DigestInit_ex(m_md_ctx.get(), m_md.get(), nullptr) == 1 ? kSuccess : kSystemError;
}

void Channel::AddToDigest(const void* bytes, size_t length) {
  if (m_md_ctx != nullptr && length > 0) (void)EVP_DigestUpdate(m_md_ctx.get(), bytes, length);
}

int Channel::ConvertToSSLChannel(bool server) {
  if (m_is_ssl) {
    TESS_WARNING(kLog, "[WARNING] channel(%d): ConvertToSSLChannel: Channel is SSL channel, no need to be converted\n");
    return kSuccess;
  }
  if (m_io == nullptr) return kInvalidArgument;
  // Pending plain writes must reach the peer before the TLS layer takes over the socket.
  if (m_io->Flush() != 0) return kIOError;
  std::unique_ptr<cat::SslSocket> ssl;
  if (server) {
    auto socket = std::make_unique<cat::SslServerSocket>();
    if (!socket->HasContext()) {
      TESS_WARNING(kLog, "[WARNING] channel(%d): m_ssl_ctx created failed\n");
      LogSslErrorQueue();
      return kSystemError;
    }
    TESS_DEBUG(kLog, "[DEBUG] channel(%d): cert path = %s\n", m_cert_path.c_str());
    if (socket->SetCertificateChainFile(m_cert_path) != 0) {
      TESS_WARNING(kLog, "[WARNING] channel(%d): Install certificate failed\n");
      TESS_WARNING(kLog, "[WARNING] channel(%d): Open: init ssl certificate failed\n");
      return kSystemError;
    }
    if (socket->SetPrivateKeyFile(m_key_path) != 0) {
      TESS_WARNING(kLog, "[WARNING] channel(%d): Install private key failed\n");
      TESS_WARNING(kLog, "[WARNING] channel(%d): Open: init ssl private key failed\n");
      return kSystemError;
    }
    ssl = std::move(socket);
  } else {
    auto socket = std::make_unique<cat::SslClientSocket>();
    if (!socket->HasContext()) {
      TESS_WARNING(kLog, "[WARNING] channel(%d): m_ssl_ctx created failed\n");
      LogSslErrorQueue();
      return kSystemError;
    }
    socket->SetVerify(m_ssl_verify);
    socket->SetExpectedHostName(m_ssl_host);
    socket->SetExpectedSignature(m_ssl_signature);
    // The CA file is loaded only when verification is on.
    if (m_ssl_verify && socket->SetCAFile(m_ca_path) != 0) {
      TESS_WARNING(kLog, "[WARNING] channel(%d): SSL_CTX_load_verify_locations(%s) failed\n", m_ca_path.c_str());
      TESS_WARNING(kLog, "[WARNING] channel(%d): InitSSL(): set Verify store fail\n");
      return kSystemError;
    }
    ssl = std::move(socket);
  }
  ssl->SetTimeout(m_timeout);
  ssl->SetController(&m_controller);
  // On failure the plain layer is still in place. Verify and signature failures get their own
  // codes.
  if (ssl->Attach(m_socket.get()) != 0) {
    TESS_WARNING(kLog, "[WARNING] channel(%d): m_ssl created failed\n");
    LogSslErrorQueue();
    if (ssl->error() == cat::kSslVerifyFailed) return kCertificateVerifyFail;
    if (ssl->error() == cat::kSslSignatureMismatch) return kCertificateChanged;
    return kIOError;
  }
  // The plain layer is closed only once the TLS layer is attached.
  m_io->Close();
  m_io = std::move(ssl);
  m_is_ssl = true;
  return kSuccess;
}

int Channel::ReadExact(void* buffer, size_t length, size_t* received) {
  *received = 0;
  if (m_io == nullptr) {
    TESS_DEBUG(kLog, "[DEBUG] channel(%d): Read failed: channel has been closed.\n");
    return kIOError;
  }
  // `received` was zeroed first, so every early return reports 0 bytes.
  if (length == 0) return kSuccess;
  const ssize_t got = m_io->Read(buffer, length);
  // Bytes from a short read are still counted and digested before kIOError is returned, so the
  // digest matches what left the stream.
  if (got > 0) {
    AddToDigest(buffer, static_cast<size_t>(got));
    *received = static_cast<size_t>(got);
  }
  if (got != static_cast<ssize_t>(length)) return kIOError;
  TESS_DEBUG(kLog, "[DEBUG] channel(%d): Read %d bytes \n", static_cast<int>(length));
  return kSuccess;
}

int Channel::Read(void* buffer, size_t length) {
  size_t received = 0;
  return ReadExact(buffer, length, &received);
}

int Channel::Write(const void* buffer, size_t length) {
  if (m_io == nullptr) {
    TESS_DEBUG(kLog, "[DEBUG] channel(%d): Write failed: channel has been closed.\n");
    return kIOError;
  }
  if (length == 0) return kSuccess;  // an empty string or buffer has no bytes to move
  const ssize_t written = m_io->Write(buffer, length);
  if (written > 0) AddToDigest(buffer, static_cast<size_t>(written));
  if (written != static_cast<ssize_t>(length)) return kIOError;
  TESS_DEBUG(kLog, "[DEBUG] channel(%d): Write %d bytes\n", static_cast<int>(length));
  return kSuccess;
}

int Channel::ReadUInt8(uint8_t* value) { return Read(value, 1); }

// Integers travel big-endian; for example, the bytes 0x01 0x02 read as 258.
int Channel::ReadUInt16(uint16_t* value) {
  uint8_t b[2];
  if (int rc = Read(b, sizeof(b)); rc != 0) return rc;
  *value = static_cast<uint16_t>(b[0] << 8 | b[1]);
  return kSuccess;
}

int Channel::ReadUInt32(uint32_t* value) {
  uint8_t b[4];
  if (int rc = Read(b, sizeof(b)); rc != 0) return rc;
  *value = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
  return kSuccess;
}

int Channel::ReadUInt64(uint64_t* value) {
  uint8_t b[8];
  if (int rc = Read(b, sizeof(b)); rc != 0) return rc;
  uint64_t v = 0;
  for (uint8_t byte : b) v = v << 8 | byte;
  *value = v;
  return kSuccess;
}

int Channel::WriteUInt8(uint8_t value) { return Write(&value, 1); }

int Channel::WriteUInt16(uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return Write(b, sizeof(b));
}

int Channel::WriteUInt32(uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return Write(b, sizeof(b));
}

int Channel::WriteUInt64(uint64_t value) {
  uint8_t b[8];
  // Fills from the last byte backwards. For example, 0x0102 gives b[6]=0x01, b[7]=0x02 and zeros
  // before them.
  for (int i = 7; i >= 0; --i, value >>= 8) b[i] = static_cast<uint8_t>(value);
  return Write(b, sizeof(b));
}

int Channel::SendFile(cat::File* file, uint64_t offset, uint64_t length, const ProgressReporter& progress) {
  if (m_io == nullptr) {
    TESS_DEBUG(kLog, "[DEBUG] channel(%d): Write failed: channel has been closed.\n");
    return kIOError;
  }
  // With hashing or TLS, every byte must pass through Write so it is digested and sent through the
  // TLS layer. Only a plain, unhashed channel uses the buffered layer's direct file send.
  if (m_md_ctx != nullptr || m_is_ssl) return SendFileChunked(file, offset, length, progress);
  return SendFileBuffered(file, offset, length);
}

int Channel::SendFileBuffered(cat::File* file, uint64_t offset, uint64_t length) {
  const int64_t sent = m_io->SendFile(file, static_cast<int64_t>(offset), static_cast<int64_t>(length));
  TESS_DEBUG(kLog, "[DEBUG] channel(%d): Write %lld bytes.\n", static_cast<long long>(sent));
  return sent == static_cast<int64_t>(length) ? kSuccess : kIOError;
}

int Channel::SendFileChunked(cat::File* file, uint64_t offset, uint64_t length, const ProgressReporter& progress) {
  // The buffer size is min(m_chunk_size, length). For example, chunk 65536 and length 150000 send
  // 65536, 65536, then 18928, with cumulative progress after each. Length 0 succeeds without
  // reading.
  std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(m_chunk_size, length)));
  cat::BufferedIO reader;
  if (file->Seek(static_cast<int64_t>(offset)) != 0 || reader.Attach(file) != 0) return kIOError;
  uint64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - done));
    if (reader.Read(chunk.data(), want) != static_cast<ssize_t>(want)) return kIOError;
    if (int rc = Write(chunk.data(), want); rc != 0) return rc;
    done += want;
    if (progress) progress(done, length);
  }
  return kSuccess;
}

int Channel::ReceiveFile(cat::File* file, uint64_t offset, uint64_t length, const ProgressReporter& progress) {
  if (m_io == nullptr) {
    TESS_DEBUG(kLog, "[DEBUG] channel(%d): Read failed: channel has been closed.\n");
    return kIOError;
  }
  // Only hashing selects the chunked path on receive.
  if (m_md_ctx != nullptr) return ReceiveFileChunked(file, offset, length, progress);
  return ReceiveFileBuffered(file, offset, length);
}

int Channel::ReceiveFileBuffered(cat::File* file, uint64_t offset, uint64_t length) {
  const int64_t stored = m_io->ReceiveFile(file, static_cast<int64_t>(offset), static_cast<int64_t>(length));
  TESS_DEBUG(kLog, "[DEBUG] channel(%d): Read %lld bytes.\n", static_cast<long long>(stored));
  if (stored == static_cast<int64_t>(length)) return kSuccess;
  return TransferCode(m_io->error());
}

int Channel::ReceiveFileChunked(cat::File* file, uint64_t offset, uint64_t length, const ProgressReporter& progress) {
  std::vector<char> chunk;
  try {
    // An allocation failure becomes kIOError instead of escaping as an exception.
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(m_chunk_size, length)));
  } catch (const std::bad_alloc&) {
    TESS_DEBUG(kLog, "[DEBUG] channel(%d): Can't alloc memory.\n");
    return kIOError;
  }
  if (file->Seek(static_cast<int64_t>(offset)) != 0) {
    TESS_DEBUG(kLog, "[DEBUG] channel(%d): Can't seek file to offset %d.\n", static_cast<int>(offset));
    return kIOError;
  }
  cat::BufferedIO writer;
  if (writer.Attach(file) != 0) return kIOError;
  uint64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - done));
    if (int rc = Read(chunk.data(), want); rc != 0) return rc;
    // Read errors are returned unchanged, while write errors are mapped so a full disk gives
    // kDiskFull.
    if (writer.Write(chunk.data(), want) != static_cast<ssize_t>(want)) return TransferCode(writer.error());
    done += want;
    if (progress) progress(done, length);
  }
  // The writer buffers, so this flush is what stores the last bytes in the file.
  if (writer.Flush() != 0) return TransferCode(writer.error());
  return kSuccess;
}

int Channel::Flush(int flag) {
  // Any flag other than 0 returns -1 without flushing.
  if (flag != 0) return -1;
  if (m_io == nullptr) return kIOError;
  return m_io->Flush() == 0 ? kSuccess : kIOError;
}

int Channel::GetPeerInfo(std::string* address, int* port) const {
  if (m_socket == nullptr) {
    TESS_WARNING(kLog, "[WARNING] channel(%d): GetPeerInfo: Attempting to get info of an uninitialized channel\n");
    return -1;
  }
  sockaddr_storage peer{};
  socklen_t size = sizeof(peer);
  if (getpeername(m_socket->fd(), reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
    TESS_WARNING(kLog, "[WARNING] channel(%d): GetPeerInfo: getpeername: %s\n", strerror(errno));
    return -1;
  }
  char text[INET6_ADDRSTRLEN] = {0};
  const void* raw = nullptr;
  int peer_port = 0;
  // Only IPv4 and IPv6 peers are handled. Any other family, such as a Unix-domain peer, leaves
  // `raw` null and is logged as EAFNOSUPPORT with -1.
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    raw = &in->sin_addr;
    peer_port = ntohs(in->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    raw = &in6->sin6_addr;
    peer_port = ntohs(in6->sin6_port);
  }
  if (raw == nullptr || inet_ntop(peer.ss_family, raw, text, sizeof(text)) == nullptr) {
    const int err = raw == nullptr ? EAFNOSUPPORT : errno;
    TESS_WARNING(kLog, "[WARNING] channel(%d): GetPeerInfo: inet_ntop: %s (%d)\n", strerror(err), err);
    return -1;
  }
  *address = text;
  *port = peer_port;
  return 0;
}
