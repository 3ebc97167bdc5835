// Channel: the package's connection object. A stream socket (Unix-domain or
// TCP, optionally upgraded to TLS) with buffered reading and writing,
// big-endian numbers, file sending and receiving and an optional running
// digest of every byte that passes. Codes are the package's (channel_error.h).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cat/bandwidth_controller.h"
#include "cat/buffered_io_base.h"
#include "cat/file.h"
#include "cat/socket.h"
#include "common/ustring.h"
#include "messaging/channel_controller.h"

class Channel {
 public:
  // Told the bytes done and the total after each chunk of a file transfer.
  using ProgressReporter = std::function<void(uint64_t done, uint64_t total)>;

  static constexpr uint32_t kDefaultBufferSize = 0x14000;

  // Server certificate chain and private key (PEM), and the CA bundle that
  // clients verify servers with. Set at start-up; callers may replace them.
  static ustring m_cert_path;
  static ustring m_key_path;
  static ustring m_ca_path;

  // `chunk_size`: the piece size of hashed file transfers.
  explicit Channel(uint32_t chunk_size = kDefaultBufferSize);
  virtual ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Connects to the Unix-domain socket `path` (at most 107 bytes are used):
  // 0, -3 when no socket can be made or set up, -2 when the connect fails,
  // -4 when already open. A listener whose queue is full is waited for,
  // without end when `connect_seconds` is 0, else that long at most, then -9.
  [[nodiscard]] virtual int OpenUnix(const std::string& path, int connect_seconds = 0);
  // Adopts the connected socket `fd` (the channel closes it). With `setup`
  // it sets linger and non-blocking mode. 0, -4 when already open, -3.
  [[nodiscard]] virtual int OpenDescriptor(int fd, bool setup);
  // Connects to the address literal `host` (IPv4 or IPv6) and `port` with
  // linger and keep-alive: 0, -1 for a host that is not an address literal
  // or a failed connect, -3, -4 when already open.
  [[nodiscard]] virtual int OpenTcp(const std::string& host, int port);
  // Flushes pending output, then closes. 0, or the flush's code.
  virtual int Close();
  virtual void SetTimeout(int seconds);
  // Every transfer started `seconds` from now or later fails (-2): the whole
  // exchange must end by then, however the other end paces its bytes. 0
  // removes the deadline.
  void SetDeadline(int seconds);
  // Throttles transfers to the rates of `source` (null: unlimited).
  virtual void SetRateSource(cat::RateSource* source);

  // Starts a running digest named `algorithm` ("md4", "md5", "sha256", ...):
  // 0, or -4 for an unknown name, -3 when it cannot be set up.
  [[nodiscard]] virtual int EnableHashing(const std::string& algorithm);
  virtual void DisableHashing();
  // The digest so far as lower-case hex, without ending it: 0, or -4 when
  // hashing is off.
  [[nodiscard]] virtual int GetHash(std::string* hex) const;
  // Starts the digest over with the same algorithm: 0 or -4.
  [[nodiscard]] virtual int ResetHash();

  // TLS options for the next client upgrade: verification (on by default)
  // against m_ca_path, an expected host name and certificate signature text.
  virtual void SetSslVerify(bool verify) { m_ssl_verify = verify; }
  void SetSslExpectedHost(const std::string& host) { m_ssl_host = host; }
  void SetSslExpectedSignature(const std::string& text) { m_ssl_signature = text; }
  // Runs the TLS handshake as server (certificate m_cert_path, key
  // m_key_path) or client. 0 (also when already upgraded, with a warning);
  // -4 when not open, -3 when the certificate or key cannot be loaded, -24
  // when verification or the host check fails, -25 when the signature text
  // differs, -2 when the handshake fails.
  [[nodiscard]] virtual int ConvertToSSLChannel(bool server);
  bool IsSSL() const { return m_is_ssl; }

  // Big-endian numbers: 0, or -2.
  [[nodiscard]] virtual int ReadUInt8(uint8_t* value);
  [[nodiscard]] virtual int ReadUInt16(uint16_t* value);
  [[nodiscard]] virtual int ReadUInt32(uint32_t* value);
  [[nodiscard]] virtual int ReadUInt64(uint64_t* value);
  [[nodiscard]] virtual int WriteUInt8(uint8_t value);
  [[nodiscard]] virtual int WriteUInt16(uint16_t value);
  [[nodiscard]] virtual int WriteUInt32(uint32_t value);
  [[nodiscard]] virtual int WriteUInt64(uint64_t value);

  // Exactly `length` bytes: 0, or -2 (closed channel, end of input, error,
  // timeout). `*received` tells how many arrived either way.
  [[nodiscard]] virtual int Read(void* buffer, size_t length);
  [[nodiscard]] virtual int ReadExact(void* buffer, size_t length, size_t* received);
  [[nodiscard]] virtual int Write(const void* buffer, size_t length);

  // Sends `length` bytes of `file` from `offset`: 0, or -2. Hashing on (or
  // TLS) sends in chunks that pass the digest.
  [[nodiscard]] virtual int SendFile(cat::File* file, uint64_t offset, uint64_t length,
                                     const ProgressReporter& progress = {});
  // Stores `length` received bytes into `file` at `offset`: 0, -16 when the
  // disk is full, -34 when the file would grow past its limit, -2 otherwise.
  [[nodiscard]] virtual int ReceiveFile(cat::File* file, uint64_t offset, uint64_t length,
                                        const ProgressReporter& progress = {});
  // Writes out buffered output. Only `flag` 0 is accepted (-1 otherwise);
  // 0, or -2 on a failed write or closed channel.
  [[nodiscard]] virtual int Flush(int flag = 0);
  // Address text and port of the other end of a TCP channel: 0 or -1.
  [[nodiscard]] virtual int GetPeerInfo(std::string* address, int* port) const;
  virtual bool IsOpen() const { return m_io != nullptr; }
  // The descriptor, -1 when closed (for SO_PEERCRED and the like).
  int fd() const { return m_socket ? m_socket->fd() : -1; }

  static uint64_t ReverseBytes64(uint64_t v) { return __builtin_bswap64(v); }
  static uint32_t ReverseBytes32(uint32_t v) { return __builtin_bswap32(v); }
  static uint16_t ReverseBytes16(uint16_t v) { return __builtin_bswap16(v); }

 protected:
  // Connects a fresh socket to the address literal `host`: the descriptor or -1.
  [[nodiscard]] virtual int Connect(const std::string& host, int port);

 private:
  int AttachSocket(int fd);
  int SendFileBuffered(cat::File* file, uint64_t offset, uint64_t length);
  int SendFileChunked(cat::File* file, uint64_t offset, uint64_t length, const ProgressReporter& progress);
  int ReceiveFileBuffered(cat::File* file, uint64_t offset, uint64_t length);
  int ReceiveFileChunked(cat::File* file, uint64_t offset, uint64_t length, const ProgressReporter& progress);
  void AddToDigest(const void* bytes, size_t length);

  struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  };

  uint32_t m_chunk_size;
  std::unique_ptr<cat::Socket> m_socket;
  std::unique_ptr<cat::BufferedIOBase> m_io;
  ChannelController m_controller;
  std::unique_ptr<EVP_MD, MdFree> m_md;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> m_md_ctx;
  int m_timeout = 0;
  bool m_is_ssl = false;
  bool m_ssl_verify = true;
  std::string m_ssl_host;
  std::string m_ssl_signature;
};
