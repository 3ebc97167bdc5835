// TLS upgrade of channels with a self-signed certificate made by the openssl
// command: verification, the host-name rule, the signature check, data and
// files over TLS, and a peer that closes cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <thread>

#include "common/testing/sandbox.h"
#include "messaging/channel.h"
#include "messaging/channel_error.h"
#include "messaging/pstream.h"
#include "messaging/testing/testing_channels.h"

namespace {

// Each test gets a fresh sandbox holding two self-signed certificates and points the process-wide
// certificate, key and CA paths at them; TearDown puts the earlier paths back so later tests see
// them unchanged.
class ChannelSslTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A peer that gave up makes writes fail instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    const std::string dir = m_root.root();
    // cert.pem carries *.example.test as its common name and tessarine.local and *.example.test as
    // alternative names; other.pem is an unrelated certificate that, used as the CA, cannot vouch
    // for cert.pem.
    ASSERT_EQ(0, testing_util::RunCommand(
                     "cd " + dir +
                     " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                     " -keyout key.pem -out cert.pem -subj '/CN=*.example.test'"
                     " -addext subjectAltName=DNS:tessarine.local,DNS:*.example.test >/dev/null 2>&1"
                     " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                     " -keyout other-key.pem -out other.pem -subj '/CN=other' >/dev/null 2>&1"));
    // The signature text is everything after the 'Signature Value' heading with spaces and
    // newlines removed, the form the expected-signature check is given below.
    ASSERT_EQ(0, testing_util::RunCommand("openssl x509 -in " + dir +
                                              "/cert.pem -noout -text | sed -n '/Signature Value/,$p' | tail -n +2 |"
                                              " tr -d ' \\n'",
                                          &m_signature));
    ASSERT_FALSE(m_signature.empty());
    m_saved = {Channel::m_cert_path, Channel::m_key_path, Channel::m_ca_path};
    Channel::m_cert_path = dir + "/cert.pem";
    Channel::m_key_path = dir + "/key.pem";
    Channel::m_ca_path = dir + "/cert.pem";
  }
  void TearDown() override {
    Channel::m_cert_path = m_saved[0];
    Channel::m_key_path = m_saved[1];
    Channel::m_ca_path = m_saved[2];
  }

  // Upgrades pair.b as server and pair.a as client; returns the client's code.
  int Upgrade(testing_util::ChannelPair* pair) {
    int server_rc = -100;
    std::thread server([&] {
      server_rc = pair->b.ConvertToSSLChannel(true);
      if (server_rc != 0) pair->b.Close();  // lets a waiting client see the end
    });
    // The client runs on this thread while the server handshakes on another, since each side waits
    // for the other's messages; a side whose handshake fails closes its end so the other sees the
    // end of input instead of waiting.
    const int client_rc = pair->a.ConvertToSSLChannel(false);
    if (client_rc != 0) pair->a.Close();
    server.join();
    return client_rc;
  }

  testing_util::SandboxRoot m_root;
  std::string m_signature;
  std::vector<ustring> m_saved;
};

TEST_F(ChannelSslTest, ClientChecks) {
  const std::string dir = m_root.root();
  struct Case {
    const char* name;
    bool verify;
    std::string ca;
    std::string host;
    std::string signature;
    int want;
  };
  // A wildcard covers exactly one label, so example.test and a.b.example.test fail while
  // node.example.test passes, and the alternative name matches regardless of case; with
  // verification off the untrusted CA passes, yet a differing signature still gives -25 even with
  // no CA file.
  const Case cases[] = {
      {"trusted, no host", true, dir + "/cert.pem", "", "", 0},
      {"host under the star", true, dir + "/cert.pem", "node.example.test", "", 0},
      {"the star's own domain", true, dir + "/cert.pem", "example.test", "", channel_error::kCertificateVerifyFail},
      {"host two labels under the star", true, dir + "/cert.pem", "a.b.example.test", "", channel_error::kCertificateVerifyFail},
      {"alternative name", true, dir + "/cert.pem", "TESSARINE.local", "", 0},
      {"other host", true, dir + "/cert.pem", "other.test", "", channel_error::kCertificateVerifyFail},
      {"untrusted", true, dir + "/other.pem", "", "", channel_error::kCertificateVerifyFail},
      {"verification off", false, dir + "/other.pem", "", "", 0},
      {"expected signature", true, dir + "/cert.pem", "", m_signature, 0},
      {"different signature", false, "", "", "00:11", channel_error::kCertificateChanged},
      {"missing CA file", true, dir + "/none.pem", "", "", channel_error::kSystemError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel::m_ca_path = c.ca;
    testing_util::ChannelPair pair;
    pair.a.SetSslVerify(c.verify);
    pair.a.SetSslExpectedHost(c.host);
    pair.a.SetSslExpectedSignature(c.signature);
    EXPECT_EQ(c.want, Upgrade(&pair));
    // A failed upgrade must leave the client a plain channel.
    EXPECT_EQ(c.want == 0, pair.a.IsSSL());
  }
}

TEST_F(ChannelSslTest, ServerWithoutItsKeyFails) {
  Channel::m_key_path = m_root.Path("none.pem");
  testing_util::ChannelPair pair;
  int server_rc = -100;
  std::thread server([&] {
    server_rc = pair.b.ConvertToSSLChannel(true);
    pair.b.Close();
  });
  // The server cannot load its key and closes its end, so the client's handshake meets the end of
  // input and reports -2 rather than a certificate code.
  EXPECT_EQ(channel_error::kIOError, pair.a.ConvertToSSLChannel(false));
  server.join();
  EXPECT_EQ(channel_error::kSystemError, server_rc);
}

TEST_F(ChannelSslTest, ValuesAndFilesOverTlsAndACleanClose) {
  const std::string content = testing_util::RandomBytes(300000, 11);
  testing_util::WriteFile(m_root.Path("source"), content);
  testing_util::ChannelPair pair;
  ASSERT_EQ(0, Upgrade(&pair));
  ASSERT_TRUE(pair.b.IsSSL());
  EXPECT_EQ(0, pair.a.ConvertToSSLChannel(false));  // already upgraded: nothing to do

  PObject sent;
  sent["action"] = PObject("copy");
  PObject::binary_type binary;
  binary.path = m_root.Path("source");
  binary.length = content.size();
  sent["file"] = PObject(binary);
  int send_rc = -100;
  // The sender runs on its own thread so that sending and receiving proceed together.
  std::thread sender([&] {
    PStream stream;
    send_rc = stream.Send(&pair.b, sent);
    // Three bytes, then close_notify: the reader gets them and a clean end.
    if (pair.b.Write("xyz", 3) == 0) (void)pair.b.Close();
  });
  PObject got;
  // The receiving side names beforehand the path the incoming file is stored at.
  got["file"].MutableBinary().path = m_root.Path("copy");
  PStream stream;
  ASSERT_EQ(0, stream.Recv(&pair.a, &got));
  char buffer[8];
  size_t received = 0;
  // Only three bytes come before the clean close, so asking for five fails with -2 yet still
  // reports and fills the three that arrived.
  EXPECT_EQ(channel_error::kIOError, pair.a.ReadExact(buffer, 5, &received));
  sender.join();
  ASSERT_EQ(0, send_rc);
  EXPECT_EQ("copy", got["action"].AsString());
  EXPECT_EQ(content, testing_util::ReadFile(m_root.Path("copy")));
  EXPECT_EQ(3u, received);
  EXPECT_EQ(0, std::memcmp("xyz", buffer, 3));
}

}  // namespace
