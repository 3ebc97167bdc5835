// cat::BufferedIO: a read ring and a write buffer over an owned endpoint
// clone. Transfers wait for readiness in 3-second steps, consult the
// controller, honour the inactivity timeout and record why they fell short.
#pragma once

#include <cstdint>
#include <vector>

#include "cat/buffered_io_base.h"

namespace cat {

class BufferedIO : public BufferedIOBase {
 public:
  static constexpr size_t kBufferSize = 8192;

  BufferedIO() = default;
  ~BufferedIO() override;

  int Attach(const IOBase* endpoint) override;
  void Close() override;
  ssize_t Read(void* buffer, size_t length) override;
  // Buffers what fits; a write larger than the buffer goes straight to the
  // endpoint after the buffer was flushed. Returns the bytes accepted (0
  // when the flush failed).
  ssize_t Write(const void* buffer, size_t length) override;
  int Flush() override;
  // With a socket endpoint the bytes are received straight into a mapping
  // of the file; with a file endpoint as in BufferedIOBase.
  int64_t ReceiveFile(File* file, int64_t offset, int64_t length) override;
  // Receives `length` bytes from the socket endpoint into `file` at
  // `offset`, sizing the file to offset + length and mapping it in windows
  // of at most 1 GiB. Returns the bytes stored, or -1 (error
  // kIOWrongEndpoint for a non-socket endpoint, kIONoSpace,
  // kIOFileTooLarge or kIOFailed when the file cannot be sized or mapped).
  [[nodiscard]] virtual int64_t ReceiveSocketToFile(File* file, int64_t offset, int64_t length);

 protected:
  // Attach with read ring and write buffer of `buffer_size` bytes each.
  int AttachWithBuffers(const IOBase* endpoint, size_t buffer_size);
  // Reads up to `wanted` bytes from the endpoint into `buffer`, returning
  // once `minimum` bytes arrived (0: all wanted), at end of input or on an
  // error. Returns the bytes that arrived.
  size_t Fill(char* buffer, size_t wanted, size_t minimum);
  // Writes all of `buffer` to the endpoint unless an error or a closed
  // output stops it. Returns the bytes written.
  size_t Drain(const char* buffer, size_t length);
  // Reads into the ring's free space (`minimum` as in Fill).
  size_t FillRing(size_t minimum);
  // Moves up to `length` bytes out of the read ring.
  size_t TakeFromRing(char* buffer, size_t length);

  // Read ring: m_ring[m_ring_pos, m_ring_pos + m_ring_count) is unread.
  std::vector<char> m_ring;
  size_t m_ring_pos = 0;
  size_t m_ring_count = 0;
  // Write buffer: m_out[0, m_out_count) waits for the endpoint.
  std::vector<char> m_out;
  size_t m_out_count = 0;
};

}  // namespace cat
