// Listening endpoints and IPCSender over real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/testing/sandbox.h"
#include "messaging/channel.h"
#include "messaging/ipc_listener.h"
#include "messaging/ipc_sender.h"
#include "messaging/sigpipe_guard.h"

namespace {

// Holds 127.0.0.1:`port` bound (or finds it taken already).
struct PortBlocker {
  // The socket is never listened on; binding alone keeps the port from ListenPort and
  // ListenFirstFreePort for as long as the blocker lives.
  int fd;
  explicit PortBlocker(int port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));  // taken by someone else is as good
  }
  ~PortBlocker() { ::close(fd); }
};

// Listen must succeed over an existing regular file at the path, refuse an empty path and a second
// call, and leave no file after Close; a closed listener then reports no waiting connection and
// accepts nothing.
TEST(IPCListenerTest, PathEndpointReplacesAStaleFileAndRemovesItsSocketOnClose) {
  testing_util::SandboxRoot root;
  const std::string path = root.Path("sock");
  testing_util::WriteFile(path, "stale");
  IPCListener listener;
  EXPECT_EQ(-1, listener.Listen(""));
  ASSERT_EQ(0, listener.Listen(path));
  EXPECT_EQ(-1, listener.Listen(path));  // already listening
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0666u, st.st_mode & 0777);
  listener.Close();
  EXPECT_FALSE(testing_util::Exists(path));
  EXPECT_EQ(0, listener.Wait());
  EXPECT_EQ(-1, listener.Accept());
}

TEST(IPCListenerTest, SenderExchangesValuesWithAnAcceptedPeer) {
  testing_util::SandboxRoot root;
  IPCListener listener;
  ASSERT_EQ(0, listener.Listen(root.Path("sock")));
  // The 10 ms time-out lets the Wait with nobody connecting return quickly; the 5 s time-out set
  // next is the one the server thread's Wait uses.
  listener.SetTimeout(0, 10000);
  EXPECT_EQ(0, listener.Wait());  // nobody yet
  listener.SetTimeout(5, 0);
  // The server adopts the accepted descriptor, reads one request and echoes its "text" entry under
  // "echo"; `peer` is destroyed when the lambda ends, which closes the connection the last Recv
  // below expects to find gone.
  std::thread server([&] {
    ASSERT_EQ(1, listener.Wait());
    IPCSender peer;
    ASSERT_EQ(0, peer.Adopt(listener.Accept()));
    PObject request;
    ASSERT_EQ(0, peer.Recv(&request));
    PObject reply;
    reply["echo"] = request["text"];
    ASSERT_EQ(0, peer.Send(reply));
  });
  IPCSender client;
  client.SetTimeout(5);
  ASSERT_EQ(0, client.Connect(root.Path("sock")));
  PObject request;
  request["text"] = PObject("ping");
  PObject reply;
  EXPECT_EQ(0, client.SendRecv(request, &reply));
  server.join();
  EXPECT_EQ("ping", reply["echo"].AsString());
  EXPECT_EQ(-1, client.Recv(&reply));  // the peer has gone
}

// A listener that never accepts fills its queue; a connect with a time limit
// gives up instead of waiting for room.
TEST(IPCListenerTest, ConnectToAFullQueueGivesUpAtItsTimeLimit) {
  testing_util::SandboxRoot root;
  const std::string path = root.Path("full.sock");
  IPCListener listener;
  ASSERT_EQ(0, listener.Listen(path));
  std::vector<std::unique_ptr<Channel>> fillers;
  int rc = 0;
  // Each Channel stays alive in the vector so its connection stays queued; the loop stops at the
  // first non-zero code, which must be -9 before 64 connections are made.
  for (int i = 0; i < 64 && rc == 0; ++i) {
    fillers.push_back(std::make_unique<Channel>());
    rc = fillers.back()->OpenUnix(path, 1);
  }
  EXPECT_EQ(-9, rc);  // the queue filled up before 64
  IPCSender sender;
  sender.SetTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-9, sender.Connect(path));
  // The loose bound only checks that Connect returned at its own limit; with nobody accepting, the
  // queue never drains.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(IPCListenerTest, PortEndpoints) {
  IPCListener listener;
  EXPECT_EQ(-1, listener.ListenPort(0));
  const int port = listener.ListenFirstFreePort(20000);
  ASSERT_GE(port, 20000);
  {
    IPCListener second;
    EXPECT_EQ(-1, second.ListenPort(port));  // taken by the first
    // The scan starting at the first listener's port must skip it while that listener holds it;
    // leaving the block closes the second listener again.
    const int next = second.ListenFirstFreePort(port);
    EXPECT_GT(next, port);
  }
  std::thread client([port] {
    IPCSender sender;
    ASSERT_EQ(0, sender.ConnectPort(port));
    ASSERT_EQ(0, sender.Send(PObject("hi")));
  });
  listener.SetTimeout(5, 0);
  ASSERT_EQ(1, listener.Wait());
  IPCSender peer;
  ASSERT_EQ(0, peer.Adopt(listener.Accept()));
  PObject got;
  EXPECT_EQ(0, peer.Recv(&got));
  client.join();
  EXPECT_EQ("hi", got.AsString());
}

TEST(IPCListenerTest, NoFreePortUpTo65535) {
  PortBlocker last(65535);
  IPCListener listener;
  // With 65535 held there is no port left to try, and fd() stays -1 because nothing was bound.
  EXPECT_EQ(-1, listener.ListenFirstFreePort(65535));
  EXPECT_EQ(-1, listener.fd());
}

TEST(SigpipeGuardTest, WritingToAGonePeerFailsInsteadOfEndingTheProcess) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action is restored so that a SIGPIPE reaching the child would end it by signal,
    // which the parent detects through WIFEXITED.
    signal(SIGPIPE, SIG_DFL);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) _exit(2);
    ::close(fds[1]);
    {
      SigpipeGuard guard;
      // Writing to a socket pair whose other end is closed must give -1 with EPIPE; exit codes 2
      // and 3 tell the parent which step went wrong.
      if (::write(fds[0], "x", 1) != -1 || errno != EPIPE) _exit(3);
    }
    _exit(0);  // the guard consumed the signal
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
