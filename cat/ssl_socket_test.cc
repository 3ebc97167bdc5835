// TLS objects: the certificate-name rule, endpoint checks, and a clean close
// by the peer seen as end of input without an error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cat/file.h"
#include "cat/io_error.h"
#include "cat/socket.h"
#include "cat/ssl_client_socket.h"
#include "cat/ssl_server_socket.h"
#include "common/testing/sandbox.h"

namespace cat {
namespace {

TEST(SslNameTest, StarRule) {
  struct Case {
    const char* pattern;
    const char* host;
    bool match;
  };
  const Case cases[] = {
      {"*.example.com", "example.com", true},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "WWW.Example.COM", true},
      {"*.example.com", "a.b.example.com", false},
      {"*.example.com", "example.org", false},
      {"*.example.com", "localhost", false},
      {"*", "example.com", false},
      {"*", "*", false},
      {"host.example.com", "HOST.example.com", true},
      {"host.example.com", "other.example.com", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.host);
    EXPECT_EQ(c.match, CertificateNameMatches(c.pattern, c.host));
  }
}

TEST(SslSocketTest, AttachNeedsASocketEndpoint) {
  SslServerSocket server;
  SslClientSocket client;
  File file(0);
  EXPECT_EQ(-1, server.Attach(&file));
  EXPECT_EQ(kSslNotSocket, server.error());
  EXPECT_EQ(-1, client.Attach(nullptr));
  EXPECT_EQ(kSslNotSocket, client.error());
  char byte;
  EXPECT_EQ(-1, client.Read(&byte, 1));  // nothing attached
}

TEST(SslSocketTest, CleanCloseByThePeerEndsInputWithoutError) {
  signal(SIGPIPE, SIG_IGN);
  testing_util::SandboxRoot root;
  ASSERT_EQ(0, testing_util::RunCommand("cd " + root.root() +
                                        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                        " -days 2 -keyout key.pem -out cert.pem -subj /CN=peer >/dev/null 2>&1"));
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  Socket server_end(fds[0]);
  Socket client_end(fds[1]);
  ASSERT_EQ(0, server_end.SetBlocking(false));
  ASSERT_EQ(0, client_end.SetBlocking(false));

  SslServerSocket server;
  ASSERT_EQ(0, server.SetCertificateChainFile(root.Path("cert.pem")));
  ASSERT_EQ(0, server.SetPrivateKeyFile(root.Path("key.pem")));
  int server_rc = -100;
  std::thread peer([&] {
    server_rc = server.Attach(&server_end);
    if (server_rc == 0 && server.Write("hello", 5) == 5 && server.Flush() == 0) server.Close();
  });
  SslClientSocket client;
  ASSERT_EQ(0, client.SetCAFile(root.Path("cert.pem")));
  client.SetExpectedHostName("peer");
  client.SetTimeout(10);
  ASSERT_EQ(0, client.Attach(&client_end));
  char buffer[16];
  EXPECT_EQ(5, client.Read(buffer, sizeof(buffer)));
  peer.join();
  EXPECT_EQ(0, server_rc);
  EXPECT_TRUE(client.EndOfInput());
  EXPECT_EQ(kIONoError, client.error());
  client.Close();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace cat
