// The cache daemon and its client against an ordinary local user: one who
// binds the socket while the daemon is down, or who opens many slow
// connections. Root's requests must still be answered, and answered only by
// root (or by a daemon of the client's own account).
#include "sdk/cache_daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/platform_path.h"
#include "messaging/channel.h"
#include "messaging/pstream.h"
#include "sdk/cache_client.h"
#include "sdk/testing/as_user.h"
#include "sdk/testing/cache_testing.h"

namespace {

using testing_util::kNobody;

class CacheDaemonTest : public ::testing::Test {
 protected:
  CacheDaemonTest() {
    testing_util::WritePlatformFiles(root);
    testing_util::OpenToEveryone(root);
  }
  // A non-blocking connection to the daemon's socket, or -1.
  static int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
    close(fd);
    return -1;
  }
  // Whether the daemon has closed `fd` (end of input within `ms`).
  static bool ClosedWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char byte;
    return recv(fd, &byte, 1, 0) <= 0;
  }

  testing_util::SandboxRoot root;
  const std::string socket_path = PlatformPath("/tmp/cloud-cached-socket");
  const std::string pid_path = PlatformPath("/var/run/cloud-cached.pid");
};

// While the daemon is down an ordinary user binds its socket and answers
// with a forged share. The client sends nothing to it and refuses it; the
// daemon, once started, takes the path back.
TEST_F(CacheDaemonTest, ASquatterOnTheSocketIsRefusedAndReplaced) {
  const std::string got = root.Path("tmp/squatter-got");
  const std::string path = socket_path;
  testing_util::UserProcess squatter(kNobody, [path, got](int ready_fd) {
    IPCListener listener;
    if (listener.Listen(path) != 0) return;
    listener.SetTimeout(30, 0);
    (void)!write(ready_fd, "r", 1);
    while (listener.Wait() == 1) {
      Channel channel;
      if (channel.OpenDescriptor(listener.Accept(), true) != 0) return;
      PObject forged;
      forged["ack"] = PObject(0u);
      forged["share"]["name"] = PObject("docs");
      forged["share"]["path"] = PObject("/home/mallory/stolen");
      forged["share"]["type"] = PObject(1u);
      forged["share"]["status"] = PObject(0u);
      PStream stream;
      (void)stream.Send(&channel, forged);
      // Counts what the client sent before it hung up.
      size_t received = 0;
      uint8_t byte;
      channel.SetTimeout(5);
      while (channel.ReadUInt8(&byte) == 0) ++received;
      testing_util::WriteFile(got, std::to_string(received));
    }
  });
  ASSERT_TRUE(squatter.ready());

  SDK::CacheShareRecord share;
  share.path = "untouched";
  EXPECT_EQ(-1, SDK::CacheClient::Instance().GetShare("docs", &share));
  EXPECT_EQ("untouched", share.path);
  for (int i = 0; i < 500 && !testing_util::Exists(got); ++i) usleep(10000);
  EXPECT_EQ("0", testing_util::ReadFile(got));  // not even the type word

  testing_util::DaemonThread daemon;  // removes the squatter's socket
  ASSERT_EQ(0, SDK::CacheClient::Instance().GetShare("docs", &share));
  EXPECT_EQ("/volume1/docs", share.path);
}

// A second instance does not start beside a live one, whether it meets the
// pid file's lock or the live socket; the pid file names the daemon and is
// removed only while it still does.
TEST_F(CacheDaemonTest, OneInstanceAtATimeAndItsPidFileIsItsOwn) {
  {
    testing_util::DaemonThread first;
    EXPECT_EQ(std::to_string(getpid()) + "\n", testing_util::ReadFile(pid_path));
    ZMXCache::Daemon same_pid_file(ZMXCache::Daemon::Options{});
    EXPECT_EQ(-1, same_pid_file.Start());
    ZMXCache::Daemon::Options other;
    other.pid_path = root.Path("var/run/other.pid");
    ZMXCache::Daemon same_socket(other);
    EXPECT_EQ(-1, same_socket.Start());
    SDK::CacheUserRecord user;
    EXPECT_EQ(0, SDK::CacheClient::Instance().GetUser("alice", &user));
    testing_util::WriteFile(pid_path, "12345\n");  // another process's now
  }
  EXPECT_EQ("12345\n", testing_util::ReadFile(pid_path));
  EXPECT_FALSE(testing_util::Exists(socket_path));
  {
    testing_util::DaemonThread again;
    EXPECT_EQ(std::to_string(getpid()) + "\n", testing_util::ReadFile(pid_path));
  }
  EXPECT_FALSE(testing_util::Exists(pid_path));
}

// An ordinary user opens 64 connections and sends nothing. A few are kept
// (and cut at their deadline), the rest are closed at once, and a root
// client is answered meanwhile.
TEST_F(CacheDaemonTest, SlowConnectionsDoNotHoldOffRoot) {
  ZMXCache::Daemon::Options options;
  options.connection_seconds = 2;
  testing_util::DaemonThread daemon(options);
  const std::string report = root.Path("tmp/slow-report");
  const std::string path = socket_path;
  testing_util::UserProcess slow(kNobody, [path, report](int ready_fd) {
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
      int fd = -1;
      for (int tries = 0; tries < 100 && (fd = Connect(path)) < 0; ++tries) usleep(5000);
      if (fd >= 0) fds.push_back(fd);
    }
    (void)!write(ready_fd, "r", 1);
    usleep(1000000);
    int open_after_1s = 0;
    for (int fd : fds) open_after_1s += ClosedWithin(fd, 0) ? 0 : 1;
    usleep(3000000);
    int open_after_4s = 0;
    for (int fd : fds) open_after_4s += ClosedWithin(fd, 0) ? 0 : 1;
    testing_util::WriteFile(report, std::to_string(fds.size()) + " " + std::to_string(open_after_1s) + " " +
                                        std::to_string(open_after_4s));
    for (;;) pause();
  });
  ASSERT_TRUE(slow.ready());

  const auto start = std::chrono::steady_clock::now();
  SDK::CacheUserRecord user;
  ASSERT_EQ(0, SDK::CacheClient::Instance().GetUser("alice", &user));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  for (int i = 0; i < 1000 && !testing_util::Exists(report); ++i) usleep(10000);
  int opened = 0;
  int open_after_1s = 0;
  int open_after_4s = 0;
  ASSERT_EQ(3, std::sscanf(testing_util::ReadFile(report).c_str(), "%d %d %d", &opened, &open_after_1s,
                           &open_after_4s));
  EXPECT_GT(opened, 4);
  EXPECT_EQ(4, open_after_1s);  // at most 4 per account; the others were closed at accept
  EXPECT_EQ(0, open_after_4s);  // and those 4 were cut at their deadline
}

// What one connection can make the daemon read is bounded; a request past
// the budget is dropped without an answer.
TEST_F(CacheDaemonTest, ARequestPastTheByteBudgetIsDropped) {
  testing_util::DaemonThread daemon;
  PObject request;
  request["action"] = PObject("get_user");
  request["name"] = PObject("alice");
  request["padding"] = PObject(std::string(60000, 'x'));
  Channel channel;
  channel.SetTimeout(10);
  ASSERT_EQ(0, channel.OpenUnix(socket_path));
  ASSERT_EQ(0, channel.WriteUInt32(SDK::CacheClient::kConnectionType));
  PStream sender;
  (void)sender.Send(&channel, request);  // the daemon may hang up half-way
  PStream receiver;
  PObject answer;
  EXPECT_NE(0, receiver.Recv(&channel, &answer));
  SDK::CacheUserRecord user;
  EXPECT_EQ(0, SDK::CacheClient::Instance().GetUser("alice", &user));
}

// Reloading every cache is for root only.
TEST_F(CacheDaemonTest, OnlyRootMakesTheDaemonReload) {
  testing_util::DaemonThread daemon;
  testing_util::WriteFile(root.Path("/etc/orva/shares.conf"),
                          testing_util::ReadFile(root.Path("/etc/orva/shares.conf")) + "[extra]\npath=/volume1/extra\n");
  auto names = [] {
    std::vector<std::string> list;
    EXPECT_EQ(0, SDK::CacheClient::Instance().ListShareName(&list));
    return list;
  };
  const std::vector<std::string> before = names();
  EXPECT_EQ(0, testing_util::RunAs(kNobody, [] { return SDK::CacheClient::Instance().Reload() == 0 ? 0 : 1; }));
  usleep(200000);  // no answer is read: give the daemon time to act, if it would
  EXPECT_EQ(before, names());
  ASSERT_EQ(0, SDK::CacheClient::Instance().Reload());
  usleep(200000);
  const std::vector<std::string> after = names();
  EXPECT_NE(after.end(), std::find(after.begin(), after.end(), "extra"));
}

}  // namespace
