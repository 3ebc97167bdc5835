// TLS objects: the host name check and the signature text, endpoint checks,
// the client's failure codes, a file sent through TLS, a clean close by the
// peer seen as end of input without an error, and a bounded close.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cat/file.h"
#include "cat/io_error.h"
#include "cat/socket.h"
#include "cat/ssl_client_socket.h"
#include "cat/ssl_server_socket.h"
#include "cat/testing/test_certificates.h"
#include "common/testing/sandbox.h"

namespace cat {
namespace {

// Names come from the DNS subject-alternative names; the common name counts
// only when there is none; a wildcard is a whole left-most label covering
// exactly one label.
TEST(SslNameTest, HostCheck) {
  // Each case builds a certificate with these names and checks one host against it.
  struct Case {
    const char* common_name;
    std::vector<std::string> dns_names;
    const char* host;
    bool match;
  };
  // In order: an exact and a case-insensitive common name; SAN lists that hide the common name;
  // wildcards that cover only a single whole label and so match neither the bare domain, two
  // labels, a bare top-level domain nor a partial label; an empty host that matches any
  // certificate.
  const Case cases[] = {
      {"host.example.com", {}, "host.example.com", true},
      {"host.example.com", {}, "HOST.Example.com", true},
      {"host.example.com", {}, "other.example.com", false},
      {"cn.example.com", {"san.example.com"}, "san.example.com", true},
      {"cn.example.com", {"san.example.com"}, "cn.example.com", false},
      {"cn.example.com", {"a.example.com", "b.example.com"}, "b.example.com", true},
      {"", {"*.example.com"}, "www.example.com", true},
      {"", {"*.example.com"}, "WWW.EXAMPLE.COM", true},
      {"", {"*.example.com"}, "example.com", false},
      {"", {"*.example.com"}, "a.b.example.com", false},
      {"", {"*.com"}, "example.com", false},
      {"", {"*"}, "example.com", false},
      {"", {"w*.example.com"}, "www.example.com", false},
      {"", {"www.*.com"}, "www.example.com", false},
      {"peer", {}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.common_name) + " / " + (c.dns_names.empty() ? "" : c.dns_names[0]) + " vs " +
                 c.host);
    testing_util::TestCertificate cert(c.common_name, c.dns_names);
    EXPECT_EQ(c.match, CertificateMatchesHost(cert.cert(), c.host));
  }
  // A null certificate matches only the empty host.
  EXPECT_FALSE(CertificateMatchesHost(nullptr, "peer"));
  EXPECT_TRUE(CertificateMatchesHost(nullptr, ""));
}

// The signature text is what `openssl x509 -text` prints as the signature
// value, without the blanks and newlines.
TEST(SslNameTest, SignatureTextMatchesTheOpensslDump) {
  testing_util::SandboxRoot root;
  testing_util::TestCertificate ca("Test CA", {});
  testing_util::TestCertificate leaf("peer", {"peer.test"}, &ca);
  leaf.WritePem(root.Path("cert.pem"), root.Path("key.pem"));
  std::string dump;
  // The openssl tool must be on PATH; its exit status decides the assertion.
  ASSERT_EQ(0, testing_util::RunCommand("openssl x509 -noout -text -in " + root.Path("cert.pem"), &dump));
  const size_t value = dump.find("Signature Value:");
  ASSERT_NE(std::string::npos, value) << dump;
  std::string expected;
  // Reads from the line after the heading and keeps only lines indented by eight spaces, so the
  // next section's heading ends the value.
  std::istringstream lines(dump.substr(dump.find('\n', value) + 1));
  for (std::string line; std::getline(lines, line) && line.rfind("        ", 0) == 0;) {
    for (char ch : line) {
      if (ch != ' ') expected.push_back(ch);
    }
  }
  const std::string text = CertificateSignatureText(leaf.cert());
  EXPECT_EQ(expected, text);
  // Lower-case hex bytes joined by colons, at least two of them.
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{2}(:[0-9a-f]{2})+"))) << text;
}

TEST(SslSocketTest, AttachNeedsASocketEndpoint) {
  SslServerSocket server;
  SslClientSocket client;
  // A File on descriptor 0 is an IO object but not a cat::Socket.
  File file(0);
  EXPECT_EQ(-1, server.Attach(&file));
  EXPECT_EQ(kSslNotSocket, server.error());
  EXPECT_EQ(-1, client.Attach(nullptr));
  EXPECT_EQ(kSslNotSocket, client.error());
  char byte;
  // Read returns -1 at once when there is no connection.
  EXPECT_EQ(-1, client.Read(&byte, 1));  // nothing attached
}

TEST(SslSocketTest, CleanCloseByThePeerEndsInputWithoutError) {
  // Without this, writing to a pair whose other end has closed would kill the process with
  // SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  testing_util::SandboxRoot root;
  // A self-signed P-256 certificate with common name peer; the client trusts it as its own
  // authority and checks that name.
  ASSERT_EQ(0, testing_util::RunCommand("cd " + root.root() +
                                        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                        " -days 2 -keyout key.pem -out cert.pem -subj /CN=peer >/dev/null 2>&1"));
  int fds[2];
  // Both ends live in one process; the server runs on a second thread because each handshake step
  // waits on the other side.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  Socket server_end(fds[0]);
  Socket client_end(fds[1]);
  // On non-blocking ends, OpenSSL reports wants that the objects then wait on within their
  // timeout.
  ASSERT_EQ(0, server_end.SetBlocking(false));
  ASSERT_EQ(0, client_end.SetBlocking(false));

  SslServerSocket server;
  ASSERT_EQ(0, server.SetCertificateChainFile(root.Path("cert.pem")));
  ASSERT_EQ(0, server.SetPrivateKeyFile(root.Path("key.pem")));
  int server_rc = -100;
  std::thread peer([&] {
    server_rc = server.Attach(&server_end);
    // Close after Flush sends the close notice that the client must read as a clean end.
    if (server_rc == 0 && server.Write("hello", 5) == 5 && server.Flush() == 0) server.Close();
  });
  SslClientSocket client;
  ASSERT_EQ(0, client.SetCAFile(root.Path("cert.pem")));
  client.SetExpectedHostName("peer");
  client.SetTimeout(10);
  ASSERT_EQ(0, client.Attach(&client_end));
  char buffer[16];
  // The client asks for 16 bytes and gets the 5 written: the close notice ends the loop through
  // kEndOfInput, not through a timeout.
  EXPECT_EQ(5, client.Read(buffer, sizeof(buffer)));
  peer.join();
  EXPECT_EQ(0, server_rc);
  EXPECT_TRUE(client.EndOfInput());
  // A clean close sets no error, unlike a peer that drops the transport.
  EXPECT_EQ(kIONoError, client.error());
  client.Close();
  ::close(fds[0]);
  ::close(fds[1]);
}

// A socket pair with a TLS server on one end, whose certificate for
// "peer.test" (common name "peer") an authority signed.
class SslPairTest : public ::testing::Test {
 protected:
  // This runs again before each case of ClientChecksGiveTheirCodes, rewriting the PEM files and
  // opening a fresh socket pair.
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    m_ca.WritePem(root.Path("ca.pem"), root.Path("ca-key.pem"));
    m_other_ca.WritePem(root.Path("other-ca.pem"), root.Path("other-ca-key.pem"));
    m_leaf.WritePem(root.Path("server.pem"), root.Path("server-key.pem"));
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds));
    server_end.SetFd(m_fds[0]);
    client_end.SetFd(m_fds[1]);
    ASSERT_EQ(0, server_end.SetBlocking(false));
    ASSERT_EQ(0, client_end.SetBlocking(false));
    // The server presents only the leaf; clients verify it against ca.pem or the unrelated
    // other-ca.pem.
    ASSERT_EQ(0, server.SetCertificateChainFile(root.Path("server.pem")));
    ASSERT_EQ(0, server.SetPrivateKeyFile(root.Path("server-key.pem")));
    server.SetTimeout(10);
  }
  void TearDown() override {
    ::close(m_fds[0]);
    ::close(m_fds[1]);
  }

  // Runs the server's and `client`'s Attach; the client's result.
  int Handshake(SslClientSocket& client) {
    client.SetTimeout(10);
    int server_rc = -100;
    // The server side runs on its own thread so the two handshakes can advance together.
    std::thread peer([&] { server_rc = server.Attach(&server_end); });
    const int rc = client.Attach(&client_end);
    peer.join();
    // Every case expects the server's handshake to succeed, whatever the client decides
    // afterwards.
    EXPECT_EQ(0, server_rc);
    return rc;
  }

  std::string SignatureOfTheServer() const { return CertificateSignatureText(m_leaf.cert()); }

  testing_util::SandboxRoot root;
  Socket server_end;
  Socket client_end;
  SslServerSocket server;

 private:
  testing_util::TestCertificate m_ca{"Test CA", {}};
  testing_util::TestCertificate m_other_ca{"Other CA", {}};
  testing_util::TestCertificate m_leaf{"peer", {"peer.test"}, &m_ca};
  int m_fds[2] = {-1, -1};
};

TEST_F(SslPairTest, ClientChecksGiveTheirCodes) {
  std::string wrong_signature = SignatureOfTheServer();
  // Changes only the first hex digit, so the text keeps its format but differs.
  wrong_signature[0] = wrong_signature[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    const char* ca_file;
    const char* host;
    bool verify;
    std::string signature;
    int rc;
    int error;
  };
  // The last two cases show that the signature is compared before chain verification and also
  // without it, and that its code takes precedence over kSslVerifyFailed.
  const Case cases[] = {
      {"trusted, right host", "ca.pem", "peer.test", true, "", 0, kIONoError},
      {"host by the common name ignored beside a DNS name", "ca.pem", "peer", true, "", -1, kSslVerifyFailed},
      {"trusted, other host", "ca.pem", "other.test", true, "", -1, kSslVerifyFailed},
      {"untrusted authority", "other-ca.pem", "peer.test", true, "", -1, kSslVerifyFailed},
      {"no check without verify", "other-ca.pem", "other.test", false, "", 0, kIONoError},
      {"expected signature", "ca.pem", "peer.test", true, SignatureOfTheServer(), 0, kIONoError},
      {"other signature", "ca.pem", "peer.test", true, wrong_signature, -1, kSslSignatureMismatch},
      {"other signature is checked first", "other-ca.pem", "peer.test", true, wrong_signature, -1,
       kSslSignatureMismatch},
      {"other signature without verify", "other-ca.pem", "peer.test", false, wrong_signature, -1,
       kSslSignatureMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh socket pair and fresh files; TearDown closes the previous pair first.
    TearDown();
    SetUp();
    SslClientSocket client;
    ASSERT_EQ(0, client.SetCAFile(root.Path(c.ca_file)));
    client.SetExpectedHostName(c.host);
    client.SetVerify(c.verify);
    client.SetExpectedSignature(c.signature);
    EXPECT_EQ(c.rc, Handshake(client));
    EXPECT_EQ(c.error, client.error());
    char byte;
    if (c.rc != 0) {
      // A failed Attach must also have freed the client's connection.
      EXPECT_EQ(-1, client.Read(&byte, 1));  // the connection was released
    }
    // Frees the server's connection before SetUp binds its endpoint to a new descriptor.
    server.Close();
  }
}

TEST_F(SslPairTest, FileSendGoesThroughTls) {
  // 200000 bytes from seed 7; starting at offset 1000, 199000 bytes go out as chunks of 81920,
  // 81920 and 35160.
  const std::string bytes = testing_util::RandomBytes(200000, 7);  // several chunks
  testing_util::WriteFile(root.Path("data"), bytes);
  const int data_fd = ::open(root.Path("data").c_str(), O_RDONLY);
  ASSERT_GE(data_fd, 0);
  File file(data_fd);
  SslClientSocket client;
  ASSERT_EQ(0, client.SetCAFile(root.Path("ca.pem")));
  client.SetExpectedHostName("peer.test");
  ASSERT_EQ(0, Handshake(client));

  const int64_t length = static_cast<int64_t>(bytes.size()) - 1000;
  int64_t sent = -1;
  // The sender runs on a thread because the client's Read has to drain the socket while the server
  // writes.
  std::thread sender([&] {
    sent = server.SendFile(&file, 1000, length);
    EXPECT_EQ(0, server.Flush());
  });
  std::string received(static_cast<size_t>(length), '\0');
  // A single Read collects the whole length, looping over records until it is done.
  EXPECT_EQ(length, client.Read(received.data(), received.size()));
  sender.join();
  EXPECT_EQ(length, sent);
  EXPECT_TRUE(received == bytes.substr(1000));
  EXPECT_EQ(kIONoError, client.error());

  // Past the end of the file: a failure, not a short success.
  EXPECT_EQ(-1, server.SendFile(&file, 0, static_cast<int64_t>(bytes.size()) + 1));
  EXPECT_EQ(kIOFailed, server.error());
  ::close(data_fd);
}

// A peer that stopped reading, with the socket's buffer full: Close must
// give up on the close notice within its time limit, on a blocking socket
// too, and leave the descriptor blocking.
TEST_F(SslPairTest, CloseIsBoundedWhenThePeerStopsReading) {
  SslClientSocket client;
  ASSERT_EQ(0, client.SetCAFile(root.Path("ca.pem")));
  client.SetExpectedHostName("peer.test");
  ASSERT_EQ(0, Handshake(client));
  // A 1-second timeout lowers the close notice's limit from kCloseNoticeSeconds to 1 second.
  client.SetTimeout(1);
  const std::string junk(4096, 'j');
  // Fills the socket buffers with raw bytes until the kernel answers EAGAIN, so the close notice
  // cannot be written.
  while (::send(client_end.fd(), junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
  }
  ASSERT_EQ(EAGAIN, errno);
  // Switched to blocking, so the test shows that SendCloseNotify makes the descriptor non-blocking
  // on its own.
  ASSERT_EQ(0, client_end.SetBlocking(true));

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    client.Close();
    closed = true;
  });
  const auto start = std::chrono::steady_clock::now();
  // Allows 15 seconds, well above the 1-second limit, before Close counts as unbounded.
  while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool bounded = closed;
  // Let an unbounded Close finish, so that the test ends either way.
  char sink[65536];
  // Draining the server end lets a stuck shutdown finish, so the join below cannot hang.
  while (!closed) {
    if (::recv(server_end.fd(), sink, sizeof(sink), 0) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  closer.join();
  EXPECT_TRUE(bounded);
  // Close must restore the descriptor's original blocking mode.
  EXPECT_EQ(0, fcntl(client_end.fd(), F_GETFL) & O_NONBLOCK);
}

}  // namespace
}  // namespace cat
