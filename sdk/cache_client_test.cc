// The cache client against a cache daemon running in the test, and the
// cache-backed user and share implementations built from its answers.
#include "sdk/cache_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "messaging/channel.h"
#include "messaging/ipc_listener.h"
#include "messaging/pstream.h"
#include "sdk/cache_share_impl.h"
#include "sdk/testing/cache_testing.h"
#include "sdk/cache_user_impl.h"
#include "sdk/share.h"
#include "sdk/user.h"

namespace SDK {
namespace {

// Drives CacheClient::Instance() against a daemon thread that each test starts, then checks the
// raw records against the User and Share handles built from the same answers. The fixture writes
// the platform files into a sandbox root before any test body runs. Each test constructs a
// testing_util::DaemonThread before its first request, except the one that expects every action to
// fail with -1. Failed lookups must leave their output untouched, which the tests check by
// pre-filling outputs with "keep". Key-hex decoding and CacheShareImpl are tested without a
// daemon.
class CacheClientTest : public ::testing::Test {
 protected:
  CacheClientTest() {
    // Runs before every test body, so a daemon started in the test already finds its configuration
    // under m_root.
    testing_util::WritePlatformFiles(m_root);
  }
  // The sandbox whose Path() names files inside it, such as the shares.conf that the reload test
  // rewrites.
  testing_util::SandboxRoot m_root;
};

TEST_F(CacheClientTest, GetUser) {
  testing_util::DaemonThread daemon;
  CacheUserRecord user;
  ASSERT_EQ(0, CacheClient::Instance().GetUser("alice", &user));
  EXPECT_EQ("alice", user.name);
  EXPECT_EQ(1001u, user.uid);
  EXPECT_EQ(100u, user.gid);
  EXPECT_EQ(kCacheUserLocal, user.type);
  EXPECT_EQ("/home/alice", user.home);
  EXPECT_FALSE(user.expired);
  EXPECT_GT(user.cache_time, 0);
  // Pre-filled so the -1 case below shows that a failed GetUser writes nothing into the record.
  CacheUserRecord untouched;
  untouched.name = "keep";
  EXPECT_EQ(-1, CacheClient::Instance().GetUser("nobody-here", &untouched));
  EXPECT_EQ("keep", untouched.name);

  User handle;
  // The handle answers from bob's cached record, which carries the expired flag and uid 1002.
  ASSERT_EQ(0, handle.Open("bob", 1));
  EXPECT_TRUE(handle.IsExpired());
  EXPECT_EQ(1002u, handle.GetUid());
  EXPECT_EQ(-1, handle.Open("nobody-here", 1));
}

TEST_F(CacheClientTest, SharesAndTheirStatus) {
  testing_util::DaemonThread daemon;
  struct Case {
    const char* name;
    int rc;
    uint32_t type;
    uint32_t status;
    bool mounted;
    bool syncable;
  };
  // Each row pairs the expected return code with the record fields and handle answers; rows with
  // rc -1 are checked only for that code.
  const Case cases[] = {
      {"docs", 0, kShareVolumeOrdinary, 0x0, true, true},
      {"secret", 0, kShareVolumeOrdinary, 0x3, false, false},
      {"open", 0, kShareVolumeOrdinary, 0x2, true, false},
      {"usbenc", 0, kShareVolumeUsb, 0x2, true, false},
      {"usb", -1, 0, 0, true, true},  // neither syncable nor encrypted: not cached
      {"missing", -1, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheShareRecord share;
    ASSERT_EQ(c.rc, CacheClient::Instance().GetShare(c.name, &share));
    Share handle;
    ASSERT_EQ(c.rc, handle.Open(c.name, 1));
    // A failed lookup leaves share at its defaults, so the field checks run only for rows that
    // succeeded.
    if (c.rc != 0) continue;
    EXPECT_EQ(c.type, share.type);
    EXPECT_EQ(c.status, share.status);
    EXPECT_EQ(c.mounted, handle.IsMounted());
    EXPECT_EQ(c.syncable, handle.IsSyncable());
    EXPECT_EQ(share.path, handle.GetPath());
  }
  std::vector<std::string> names;
  ASSERT_EQ(0, CacheClient::Instance().ListShareName(&names));
  // Exactly the four cached shares come back, in this order; "usb" and "missing" are absent, as in
  // the table.
  EXPECT_EQ((std::vector<std::string>{"docs", "open", "secret", "usbenc"}), names);
  ASSERT_EQ(0, CacheClient::Instance().ListDomainName(&names));
  EXPECT_TRUE(names.empty());
  std::string sid = "keep";
  // The daemon answers get_domain_sid with ack -1, so the client fails and leaves sid as it was.
  EXPECT_EQ(-1, CacheClient::Instance().GetDomainSid(&sid));
  EXPECT_EQ("keep", sid);
}

TEST_F(CacheClientTest, ShareKeyOnlyForRoot) {
  testing_util::DaemonThread daemon;
  // The daemon refuses the key to any peer uid other than 0, so a non-root run checks only that
  // refusal and then skips.
  if (geteuid() != 0) {
    std::string key;
    EXPECT_EQ(-1, CacheClient::Instance().GetShareUniqueKey("secret", &key));
    GTEST_SKIP() << "needs root to see the key handed out";
  }
  std::string key;
  ASSERT_EQ(0, CacheClient::Instance().GetShareUniqueKey("secret", &key));
  EXPECT_EQ(testing_util::ShareKeyBytes(), key);
  Share share;
  ASSERT_EQ(0, share.Open("secret", 1));
  std::string from_share;
  // GetEncKey returns 1 when it filled in a key; for the unencrypted "docs" below it returns 0 and
  // leaves its output alone.
  EXPECT_EQ(1, share.GetEncKey(&from_share));
  EXPECT_EQ(key, from_share);
  Share plain;
  ASSERT_EQ(0, plain.Open("docs", 1));
  std::string untouched = "keep";
  EXPECT_EQ(0, plain.GetEncKey(&untouched));
  EXPECT_EQ("keep", untouched);
  // Even root gets -1 for a share that has no key file.
  EXPECT_EQ(-1, CacheClient::Instance().GetShareUniqueKey("open", &key));  // no key file

  // Another user asking over the same world-writable socket is refused.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped first, because once the uid is 65534 setresgid would no longer be
    // permitted; exit code 2 makes the parent's check fail.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    std::string stolen;
    // The child exits 0 only when the daemon refused it, so the parent can read the outcome from
    // the exit status.
    _exit(CacheClient::Instance().GetShareUniqueKey("secret", &stolen) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(CacheClientTest, ReloadPicksUpChangedShares) {
  testing_util::DaemonThread daemon;
  CacheShareRecord share;
  ASSERT_EQ(0, CacheClient::Instance().GetShare("docs", &share));
  EXPECT_EQ(0u, share.status);
  testing_util::WriteFile(m_root.Path("/etc/orva/shares.conf"),
                          "[docs]\npath=/volume1/docs\nrecycle_bin=yes\nwin_acl=yes\n");
  ASSERT_EQ(0, CacheClient::Instance().GetShare("docs", &share));
  // The rewritten file has no effect until a reload, because the daemon keeps serving its cached
  // record.
  EXPECT_EQ(0u, share.status);  // still the cached record
  ASSERT_EQ(0, CacheClient::Instance().Reload());
  // The reload has no answer; it runs in the daemon while this client goes on.
  for (int i = 0; i < 500 && share.status == 0; ++i) {
    usleep(10000);
    ASSERT_EQ(0, CacheClient::Instance().GetShare("docs", &share));
  }
  // The new configuration turns on recycle_bin and win_acl, so exactly those two status bits are
  // expected.
  EXPECT_EQ(kShareStatusRecycleBin | kShareStatusWinAcl, share.status);
  std::vector<std::string> names;
  ASSERT_EQ(0, CacheClient::Instance().ListShareName(&names));
  // The rewritten shares.conf lists only [docs], so after the reload the list shrinks to that one
  // name.
  EXPECT_EQ(std::vector<std::string>{"docs"}, names);
}

// No DaemonThread is built here, so nothing answers on the socket.
TEST_F(CacheClientTest, WithoutADaemonEveryActionFails) {
  CacheUserRecord user;
  CacheShareRecord share;
  std::string text;
  std::vector<std::string> names;
  EXPECT_EQ(-1, CacheClient::Instance().GetUser("alice", &user));
  EXPECT_EQ(-1, CacheClient::Instance().GetShare("docs", &share));
  EXPECT_EQ(-1, CacheClient::Instance().GetShareUniqueKey("secret", &text));
  EXPECT_EQ(-1, CacheClient::Instance().GetDomainSid(&text));
  EXPECT_EQ(-1, CacheClient::Instance().ListShareName(&names));
  EXPECT_EQ(-1, CacheClient::Instance().ListDomainName(&names));
  EXPECT_EQ(-1, CacheClient::Instance().Reload());
  Share handle;
  EXPECT_EQ(-1, handle.Open("docs", 1));
  // A handle whose Open failed reports itself as not valid.
  EXPECT_FALSE(handle.IsValid());
  User account;
  EXPECT_EQ(-1, account.Open("alice", 1));
}

// Four threads each make 25 GetShare calls through the shared singleton; every failed call or
// wrong name adds to the atomic counter, which must stay 0.
TEST_F(CacheClientTest, ConcurrentClients) {
  testing_util::DaemonThread daemon;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        CacheShareRecord share;
        if (CacheClient::Instance().GetShare("docs", &share) != 0 || share.name != "docs") ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(0, failures.load());
}

// Peers that speak nonsense are dropped without an answer; the daemon goes on.
TEST_F(CacheClientTest, DaemonDropsMalformedRequests) {
  testing_util::DaemonThread daemon;
  const std::string socket = PlatformPath("/tmp/cloud-cached-socket");
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case is a raw byte sequence, named for what it gets wrong, that the daemon must refuse.
  const Case cases[] = {
      {"wrong type word", std::string("\0\0\0\3", 4) + std::string("\x42\x40", 2)},
      {"bad map key tag", std::string("\0\0\0\2", 4) + std::string("\x42\x01\x01\x01\x40", 5)},
      {"not a map", std::string("\0\0\0\2", 4) + std::string("\x00\x00", 2)},
      {"cut short", std::string("\0\0\0\2\x42\x10\x00\x09", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel channel;
    channel.SetTimeout(20);
    ASSERT_EQ(0, channel.OpenUnix(socket));
    ASSERT_EQ(0, channel.Write(c.bytes.data(), c.bytes.size()));
    ASSERT_EQ(0, channel.Flush());
    // Only the truncated request half-closes its write side, so the daemon sees end of input
    // instead of waiting until its deadline for more bytes.
    if (std::string(c.name) == "cut short") (void)shutdown(channel.fd(), SHUT_WR);
    uint8_t byte = 0;
    EXPECT_EQ(-2, channel.ReadUInt8(&byte));  // closed without an answer
  }
  CacheUserRecord user;
  // A well-formed request after the dropped peers is still answered, so the daemon survived them.
  EXPECT_EQ(0, CacheClient::Instance().GetUser("alice", &user));
}

// A daemon that answers a key text that is not lower-case hex.
TEST_F(CacheClientTest, KeyTextThatIsNotLowerCaseHexFailsToDecode) {
  // No daemon runs in this test; this listener on the daemon's socket path answers in its place.
  IPCListener listener;
  ASSERT_EQ(0, listener.Listen(PlatformPath("/tmp/cloud-cached-socket")));
  // Each Wait is bounded, so the fake thread returns if the client stops connecting and join()
  // does not hang.
  listener.SetTimeout(10, 0);
  std::thread fake([&] {
    for (const char* text : {"ABCD", "0g", "abc", "00ff"}) {
      if (listener.Wait() != 1) return;
      Channel channel;
      if (channel.OpenDescriptor(listener.Accept(), true) != 0) return;
      uint32_t type = 0;
      PObject request;
      PStream stream;
      // The type word and the request are read only to get past them; every request gets ack 0 and
      // the next key text.
      if (channel.ReadUInt32(&type) != 0 || stream.Recv(&channel, &request) != 0) return;
      PObject answer;
      answer["ack"] = PObject(0u);
      answer["key"] = PObject(text);
      (void)stream.Send(&channel, answer);
    }
  });
  // The last text is good hex for a key of 2 bytes, not 64.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::string key = "keep";
    // Each of the four requests receives one of the texts, and each text must be rejected without
    // changing key.
    EXPECT_EQ(-1, CacheClient::Instance().GetShareUniqueKey("secret", &key));
    EXPECT_EQ("keep", key);
  }
  fake.join();
}

TEST(CacheKeyHexTest, Decoding) {
  struct Case {
    const char* text;
    int rc;
    std::string bytes;
  };
  // Only lower-case hex of even length decodes; the empty text decodes to empty bytes with 0.
  const Case cases[] = {
      {"", 0, ""},
      {"00ff7a", 0, std::string("\x00\xff\x7a", 3)},
      {"00FF", -1, ""},
      {"0g", -1, ""},
      {"abc", -1, ""},
      {"a ", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "keep";
    EXPECT_EQ(c.rc, DecodeKeyHex(c.text, &out));
    // On failure the output keeps its earlier value.
    EXPECT_EQ(c.rc == 0 ? c.bytes : "keep", out);
  }
  // Encoding is the inverse of decoding: two lower-case digits per byte, e.g. bytes 00 ff 7a give
  // "00ff7a".
  EXPECT_EQ("00ff7a", EncodeKeyHex(std::string("\x00\xff\x7a", 3)));
}

TEST(CacheShareImplTest, AnswersFromTheStatusBits) {
  CacheShareRecord record;
  record.name = "s";
  record.path = "/volume1/s";
  record.type = kShareVolumeOrdinary;
  record.status = kShareStatusWinAcl | kShareStatusSkipSmbPerm | kShareStatusRecycleBin | kShareStatusBit4000;
  CacheShareImpl share(record);
  // Every answer here follows from record.status alone.
  EXPECT_EQ(5, share.GetAclMode());
  EXPECT_TRUE(share.IsSkipSmbPerm());
  EXPECT_TRUE(share.IsRecycleBinEnabled());
  EXPECT_FALSE(share.IsRecycleBinAdminOnly());
  EXPECT_TRUE(share.IsStatusBit4000());
  EXPECT_FALSE(share.IsStatusBit8());
  // The recycle bin path is the share's path with "/#recycle" appended.
  EXPECT_EQ("/volume1/s/#recycle", share.GetRecycleBinPath());

  // A default-constructed impl reports an empty name, status 0xffffffff and ACL mode -1, yet still
  // answers mounted and syncable.
  CacheShareImpl invalid;
  EXPECT_EQ("", invalid.GetName());
  EXPECT_EQ(0xffffffffu, invalid.GetStatus());
  EXPECT_EQ(-1, invalid.GetAclMode());
  EXPECT_TRUE(invalid.IsMounted());
  EXPECT_TRUE(invalid.IsSyncable());
  EXPECT_FALSE(invalid.IsEncryptionShare());
  std::string key = "keep";
  EXPECT_EQ(0, invalid.GetEncKey(&key));
  EXPECT_EQ("keep", key);
}

}  // namespace
}  // namespace SDK
