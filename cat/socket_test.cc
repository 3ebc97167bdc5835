/*
 * Tests the socket helpers against a loopback Listener: connecting in the blocking mode the
 * timeout selects and passing bytes, the -1 answers for a cancel, an unresolvable host, the wrong
 * family and a closed port, Wait's readiness per direction on a socketpair, and the blocking mode
 * and linger of CreateIPv4Socket.
 */
#include "cat/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening IPv4 socket on a free loopback port.
class Listener {
 public:
  Listener() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind picks a free port, which getsockname then reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_EQ(0, listen(m_fd, 4));
    socklen_t len = sizeof a;
    EXPECT_EQ(0, getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len));
    m_port = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  uint16_t port() const { return m_port; }
  int fd() const { return m_fd; }

 private:
  int m_fd;
  uint16_t m_port = 0;
};

bool IsBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

TEST(SocketTest, ConnectsInTheModeTheTimeoutAsksFor) {
  Listener listener;
  struct Case { int timeout; bool blocking; };
  // Timeout 0 must leave the socket blocking and 5 must leave it non-blocking, since Connect sets
  // the mode before connecting.
  for (const Case& c : {Case{0, true}, Case{5, false}}) {
    SCOPED_TRACE(c.timeout);
    int fd = cat::ConnectIPv4("127.0.0.1", listener.port(), c.timeout, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.blocking, IsBlocking(fd));
    cat::Socket s(fd);
    EXPECT_EQ(3, s.Write("abc", 3));
    int peer = accept(listener.fd(), nullptr, nullptr);
    char buf[3];
    EXPECT_EQ(3, read(peer, buf, 3));
    EXPECT_EQ(0, s.Shutdown());
    // After Shutdown the peer reads end of stream, 0 bytes.
    EXPECT_EQ(0, read(peer, buf, 3));
    close(peer);
    s.Close();
    EXPECT_FALSE(s.Valid());
  }
}

TEST(SocketTest, ConnectFailuresGiveMinusOne) {
  Listener listener;
  const uint16_t port = listener.port();
  int cancel = 1;
  // The cancel flag is already set, so no address is tried.
  EXPECT_EQ(-1, cat::ConnectIPv4("127.0.0.1", port, 5, &cancel));
  EXPECT_EQ(-1, cat::ConnectIPv4("no such host.invalid", port, 5, nullptr));
  // An IPv6 socket cannot reach an IPv4 address.
  EXPECT_EQ(-1, cat::ConnectIPv6("127.0.0.1", port, 0, nullptr));
  // With the listener closed the port refuses connections, in blocking mode and with a timeout
  // alike.
  listener.Close();
  EXPECT_EQ(-1, cat::ConnectIPv4("127.0.0.1", port, 0, nullptr));
  EXPECT_EQ(-1, cat::ConnectIPv4("127.0.0.1", port, 2, nullptr));
}

TEST(SocketTest, WaitReportsReadinessPerDirection) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  cat::Socket a(fds[0]);
  EXPECT_EQ(1, a.Wait(cat::kWaitWritable, 1));
  // Nothing has been written yet, so readability times out after one second with 0.
  EXPECT_EQ(0, a.Wait(cat::kWaitReadable, 1));
  ASSERT_EQ(1, write(fds[1], "x", 1));
  EXPECT_EQ(1, a.Wait(cat::kWaitReadable, 1));
  close(fds[0]);
  close(fds[1]);
  cat::Socket closed(fds[0]);
  // The descriptor is closed, so poll reports it as invalid and Wait answers -1.
  EXPECT_EQ(-1, closed.Wait(cat::kWaitReadable, 1));
}

TEST(SocketTest, CreatedSocketHasModeAndLinger) {
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking);
    std::unique_ptr<cat::Socket> s = cat::CreateIPv4Socket(blocking, 7);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(blocking, IsBlocking(s->fd()));
    linger l{};
    socklen_t len = sizeof l;
    ASSERT_EQ(0, getsockopt(s->fd(), SOL_SOCKET, SO_LINGER, &l, &len));
    // CreateIPv4Socket turns linger on with the 7 seconds it was given.
    EXPECT_EQ(1, l.l_onoff);
    EXPECT_EQ(7, l.l_linger);
    s->Close();
  }
}

}  // namespace
