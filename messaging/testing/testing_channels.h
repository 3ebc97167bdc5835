// Test helpers of the messaging tests: connected channels over a socket
// pair, a raw peer descriptor to write or read exact bytes, and a lowered
// file-size limit.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "messaging/channel.h"

namespace testing_util {

// A channel on one end of a Unix socket pair; the other end is a raw
// descriptor (`peer`) the test writes to or reads from.
struct RawPeerChannel {
  Channel channel;
  int peer = -1;

  RawPeerChannel() {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    EXPECT_EQ(0, channel.OpenDescriptor(fds[0], true));
    peer = fds[1];
    channel.SetTimeout(10);
  }
  ~RawPeerChannel() { ClosePeer(); }
  void ClosePeer() {
    if (peer >= 0) ::close(peer);
    peer = -1;
  }
  // Writes `bytes` and closes the peer, so that a reader sees them, then
  // the end of input. Stops early when the reader has gone.
  void FeedAndClose(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ClosePeer();
  }
  // Whatever the peer can read within a short while.
  std::string Drain() {
    std::string out;
    char buffer[4096];
    pollfd p{peer, POLLIN, 0};
    while (::poll(&p, 1, 200) == 1) {
      const ssize_t n = ::read(peer, buffer, sizeof(buffer));
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
};

// Two connected channels.
struct ChannelPair {
  Channel a;
  Channel b;
  ChannelPair() {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    EXPECT_EQ(0, a.OpenDescriptor(fds[0], true));
    EXPECT_EQ(0, b.OpenDescriptor(fds[1], true));
    a.SetTimeout(20);
    b.SetTimeout(20);
  }
};

// Lowers this process's file-size limit to `bytes` and ignores SIGXFSZ, so
// that a write past the limit fails with EFBIG; both are restored when the
// object goes. `is_set()` tells whether the limit could be changed.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    if (getrlimit(RLIMIT_FSIZE, &m_saved) != 0) return;
    m_old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_saved;
    limited.rlim_cur = bytes;
    m_is_set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~ScopedFileSizeLimit() {
    if (m_old_handler == SIG_ERR) return;
    setrlimit(RLIMIT_FSIZE, &m_saved);
    signal(SIGXFSZ, m_old_handler);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  bool is_set() const { return m_is_set; }

 private:
  rlimit m_saved{};
  sighandler_t m_old_handler = SIG_ERR;
  bool m_is_set = false;
};

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace testing_util
