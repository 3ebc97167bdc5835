/*
 * Buffers reads and writes on a cloned endpoint and paces them through the controller's allowance
 * and After hooks. Reads empty a linear ring first, then either go straight into the caller's
 * buffer or refill the ring. Writes gather in an output buffer until it is full and are then
 * flushed. Fill and Drain wait with AwaitEndpoint, read or write, and record failures in m_error
 * and ends in m_flags. A file received from a socket is stored through a memory map of the file,
 * window by window, with the base class path as a fallback.
 */
#include "cat/buffered_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "cat/io_error.h"
#include "cat/socket.h"
#include "fsutil/fs_calls.h"

namespace cat {
namespace {

// Caps both the size of one mapping and the space reserved ahead of the bytes received.
constexpr int64_t kMapWindow = 1073741824;  // 1 GiB
constexpr size_t kReceiveChunk = 524288;

// Unmaps on every way out of the receive loop.
class Mapping {
 public:
  ~Mapping() { Release(); }
  // Maps [start, start + length) of `fd` for writing: 0 or -1 with errno.
  int Map(int fd, int64_t start, int64_t length) {
    // Only one window is mapped at a time.
    Release();
    // MAP_SHARED makes stores into the mapping reach the file. The start must be page-aligned,
    // which the caller ensures.
    void* p = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(start));
    if (p == MAP_FAILED) return -1;
    m_base = static_cast<char*>(p);
    m_length = static_cast<size_t>(length);
    return 0;
  }
  void Release() {
    if (m_base != nullptr) munmap(m_base, m_length);
    m_base = nullptr;
  }
  char* base() const { return m_base; }

 private:
  char* m_base = nullptr;
  size_t m_length = 0;
};

}  // namespace

BufferedIO::~BufferedIO() { BufferedIO::Close(); }

int BufferedIO::Attach(const IOBase* endpoint) { return AttachWithBuffers(endpoint, kBufferSize); }

int BufferedIO::AttachWithBuffers(const IOBase* endpoint, size_t buffer_size) {
  if (endpoint == nullptr) return -1;
  // The object keeps its own clone, and the caller's endpoint stays with the caller.
  m_endpoint = endpoint->Clone();
  try {
    // Buffers are reallocated only when the size changes. If allocation throws, the endpoint is
    // dropped, so Read and Write return -1 as for an unattached object.
    if (m_ring.size() != buffer_size) m_ring.assign(buffer_size, 0);
    if (m_out.size() != buffer_size) m_out.assign(buffer_size, 0);
  } catch (const std::bad_alloc&) {
    m_endpoint.reset();
    return -1;
  }
  m_ring_pos = m_ring_count = m_out_count = 0;
  m_flags = 0;
  m_error = kIONoError;
  return 0;
}

void BufferedIO::Close() {
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<char>().swap(m_ring);
  std::vector<char>().swap(m_out);
  m_ring_pos = m_ring_count = m_out_count = 0;
  m_endpoint.reset();
  m_flags = 0;
  m_error = kIONoError;
}

size_t BufferedIO::Fill(char* buffer, size_t wanted, size_t minimum) {
  // For example, wanted 100 with minimum 0 or 200 reads until all 100 bytes arrive. Minimum 10
  // returns as soon as the reads so far total 10 or more.
  if (minimum == 0 || minimum > wanted) minimum = wanted;
  int64_t last_progress = MonotonicMicros();
  size_t got = 0;
  while (got < minimum) {
    // A zero from the wait ends the loop with whatever has arrived.
    if (AwaitEndpoint(kWaitReadable, last_progress) == 0) break;
    // The allowance may shrink the request to fit the rate.
    ssize_t n = m_endpoint->Read(buffer + got, ReadAllowance(wanted - got));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      m_error = kIOFailed;
      break;
    }
    // A zero-byte read means the peer ended the input.
    if (n == 0) {
      m_flags |= kEndOfInput;
      break;
    }
    got += static_cast<size_t>(n);
    last_progress = MonotonicMicros();
    AfterRead(static_cast<size_t>(n));
  }
  return got;
}

size_t BufferedIO::Drain(const char* buffer, size_t length) {
  int64_t last_progress = MonotonicMicros();
  size_t put = 0;
  while (put < length) {
    if (AwaitEndpoint(kWaitWritable, last_progress) == 0) break;
    ssize_t n = m_endpoint->Write(buffer + put, WriteAllowance(length - put));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      m_error = IOErrorFromWriteErrno(errno);
      break;
    }
    // A zero-byte write is taken to mean the output is closed.
    if (n == 0) {
      m_flags |= kOutputClosed;
      break;
    }
    put += static_cast<size_t>(n);
    last_progress = MonotonicMicros();
    AfterWrite(static_cast<size_t>(n));
  }
  return put;
}

size_t BufferedIO::FillRing(size_t minimum) {
  // The ring never wraps, and free space lies only after the held bytes, so an empty ring is
  // rewound to get all of its space back.
  if (m_ring_count == 0) m_ring_pos = 0;
  char* free_start = m_ring.data() + m_ring_pos + m_ring_count;
  const size_t free_space = m_ring.size() - m_ring_pos - m_ring_count;
  size_t n = Fill(free_start, free_space, minimum);
  m_ring_count += n;
  return n;
}

size_t BufferedIO::TakeFromRing(char* buffer, size_t length) {
  const size_t n = std::min(length, m_ring_count);
  std::memcpy(buffer, m_ring.data() + m_ring_pos, n);
  m_ring_pos += n;
  m_ring_count -= n;
  return n;
}

ssize_t BufferedIO::Read(void* buffer, size_t length) {
  if (m_endpoint == nullptr) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = TakeFromRing(out, length);
  if (done == length) return static_cast<ssize_t>(done);
  const size_t missing = length - done;
  // Take a 4096-byte ring holding nothing. A 10000-byte read goes straight into the caller's
  // buffer. A 100-byte read fills the ring with at least 100 bytes, reading ahead as far as free
  // space allows, then copies 100 out.
  if (missing >= m_ring.size()) {
    done += Fill(out + done, missing, 0);
  } else {
    FillRing(missing);
    done += TakeFromRing(out + done, missing);
  }
  // Returns fewer than length when the input ends or fails, or when the wait gives up.
  return static_cast<ssize_t>(done);
}

ssize_t BufferedIO::Write(const void* buffer, size_t length) {
  if (m_endpoint == nullptr) return -1;
  const char* in = static_cast<const char*>(buffer);
  // For example, a 4096-byte buffer holding 4000 bytes that is given 200 more is flushed first,
  // then the 200 are copied. A failed flush accepts nothing. Data larger than the whole buffer is
  // drained directly.
  if (length > m_out.size() - m_out_count) {
    if (Flush() != 0) return 0;
    if (length > m_out.size()) return static_cast<ssize_t>(Drain(in, length));
  }
  std::memcpy(m_out.data() + m_out_count, in, length);
  m_out_count += length;
  return static_cast<ssize_t>(length);
}

int BufferedIO::Flush() {
  if (m_endpoint == nullptr) return -1;
  if (m_out_count == 0) return 0;
  const size_t put = Drain(m_out.data(), m_out_count);
  if (put == m_out_count) {
    m_out_count = 0;
    return 0;
  }
  // The unsent tail moves to the front, so the next Flush resumes with it.
  std::memmove(m_out.data(), m_out.data() + put, m_out_count - put);
  m_out_count -= put;
  return -1;
}

int64_t BufferedIO::ReceiveFile(File* file, int64_t offset, int64_t length) {
  // Only socket endpoints take the mapped path.
  if (dynamic_cast<Socket*>(m_endpoint.get()) == nullptr) return BufferedIOBase::ReceiveFile(file, offset, length);
  // What the ring already holds goes first, at the offset itself.
  const size_t buffered = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(m_ring_count), length));
  if (buffered > 0) {
    ssize_t put = fs_pwrite(file->fd(), m_ring.data() + m_ring_pos, buffered, static_cast<off_t>(offset));
    if (put != static_cast<ssize_t>(buffered)) {
      m_error = put < 0 ? IOErrorFromWriteErrno(errno) : kIOFailed;
      return -1;
    }
    m_ring_pos += buffered;
    m_ring_count -= buffered;
    // Ring bytes are reported to AfterRead like bytes just read, so pacing counts them.
    AfterRead(buffered);
  }
  int64_t done = static_cast<int64_t>(buffered);
  if (done == length) return done;
  int64_t got = ReceiveSocketToFile(file, offset + done, length - done);
  // A -1 leaves done at what the ring gave.
  if (got > 0) done += got;
  if (done == length) return done;
  // These ends return the partial count rather than retrying another way.
  if (EndOfInput() || m_error == kIOStopped || m_error == kIOTimedOut) return done;
  // A full volume or an oversized file fails the whole receive.
  if (m_error == kIONoSpace || m_error == kIOFileTooLarge) return -1;
  // Mapping failed for another reason: receive the rest the plain way.
  m_error = kIONoError;
  int64_t rest = BufferedIOBase::ReceiveFile(file, offset + done, length - done);
  return rest < 0 ? -1 : done + rest;
}

int64_t BufferedIO::ReceiveSocketToFile(File* file, int64_t offset, int64_t length) {
  if (dynamic_cast<Socket*>(m_endpoint.get()) == nullptr) {
    m_error = kIOWrongEndpoint;
    return -1;
  }
  const int64_t end = offset + length;
  const int fd = file->fd();
  // The file is sized to end first so the mapping has file backing, because storing to a mapped
  // page past the end of the file raises SIGBUS.
  if (fs_ftruncate(fd, static_cast<off_t>(end)) != 0) {
    m_error = IOErrorFromWriteErrno(errno);
    return -1;
  }
  const int64_t page = sysconf(_SC_PAGESIZE);
  Mapping map;
  int64_t window_start = 0;
  int64_t window_end = 0;
  int64_t synced = 0;  // page-aligned position up to which MS_ASYNC was asked
  int64_t pos = offset;
  int64_t last_progress = MonotonicMicros();
  while (pos < end) {
    if (pos >= window_end) {
      // For example, with 4096-byte pages and pos at 10000, the window starts at 8192 and ends at
      // the smaller of end and 8192 plus 1 GiB.
      window_start = pos / page * page;
      window_end = std::min(end, window_start + kMapWindow);
      // Reserve the window's blocks before storing into it: a store that
      // finds the volume full would kill the process with SIGBUS instead of
      // failing. Window by window, so that a length the peer merely claims
      // never takes more space than one window ahead of the bytes received.
      const int rc = fs_fallocate(fd, 0, static_cast<off_t>(window_start), static_cast<off_t>(window_end - window_start));
      // File systems without fallocate report EOPNOTSUPP or EINVAL, and the receive then goes on
      // without a reservation.
      if (rc != 0 && errno != EOPNOTSUPP && errno != EINVAL) {
        m_error = IOErrorFromWriteErrno(errno);
        return -1;
      }
      if (map.Map(fd, window_start, window_end - window_start) != 0) {
        m_error = IOErrorFromWriteErrno(errno);
        return -1;
      }
      synced = window_start;
    }
    if (AwaitEndpoint(kWaitReadable, last_progress) == 0) break;
    // Bounded by the window's end, so a read never stores past the mapping.
    const size_t want = ReadAllowance(static_cast<size_t>(std::min<int64_t>(kReceiveChunk, window_end - pos)));
    ssize_t n = m_endpoint->Read(map.base() + (pos - window_start), want);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      m_error = kIOFailed;
      break;
    }
    if (n == 0) {
      m_flags |= kEndOfInput;
      break;
    }
    pos += n;
    last_progress = MonotonicMicros();
    AfterRead(static_cast<size_t>(n));
    // For example, with synced at 8192 and pos at 13000, whole is 12288, so 4096 bytes are flushed
    // and the partial page waits for a later pass.
    const int64_t whole = pos / page * page;
    if (whole > synced) {
      (void)msync(map.base() + (synced - window_start), static_cast<size_t>(whole - synced), MS_ASYNC);  // a hint only
      synced = whole;
    }
  }
  // The bytes stored, which may be fewer than length when the loop breaks.
  return pos - offset;
}

}  // namespace cat
