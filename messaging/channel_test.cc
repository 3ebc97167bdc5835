// Channel over socket pairs and loopback TCP: numbers, exact transfers, file
// transfers with and without a digest, failure codes and the error texts.
#include "messaging/channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "common/testing/sandbox.h"
#include "messaging/channel_error.h"
#include "messaging/testing/testing_channels.h"

namespace {

using testing_util::Bytes;
using testing_util::ChannelPair;
using testing_util::RawPeerChannel;
using testing_util::ScopedFileSizeLimit;

// Opens `path` with close-on-exec added (mode 0644 when created) and closes the descriptor on
// destruction; m_fd is declared before m_file, so it is set before m_file is built from it, and a
// failed open leaves -1, which is never closed.
class ScopedFile {
 public:
  ScopedFile(const std::string& path, int flags) : m_fd(::open(path.c_str(), flags | O_CLOEXEC, 0644)), m_file(m_fd) {}
  ~ScopedFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  cat::File* get() { return &m_file; }

 private:
  int m_fd;
  cat::File m_file;
};

TEST(ChannelTest, NumbersTravelBigEndian) {
  RawPeerChannel pair;
  ASSERT_EQ(0, pair.channel.WriteUInt8(0x01));
  ASSERT_EQ(0, pair.channel.WriteUInt16(0x0203));
  ASSERT_EQ(0, pair.channel.WriteUInt32(0x04050607));
  ASSERT_EQ(0, pair.channel.WriteUInt64(0x08090a0b0c0d0e0full));
  // Writes only buffer, so without the flush the peer would drain nothing; the 1 + 2 + 4 + 8 bytes
  // arrive as 15 bytes, most significant first.
  ASSERT_EQ(0, pair.channel.Flush(0));
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), pair.Drain());

  // The peer closes right after feeding, yet every read succeeds because all 15 bytes are already
  // there.
  pair.FeedAndClose(Bytes({0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff}));
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  ASSERT_EQ(0, pair.channel.ReadUInt8(&u8));
  ASSERT_EQ(0, pair.channel.ReadUInt16(&u16));
  ASSERT_EQ(0, pair.channel.ReadUInt32(&u32));
  ASSERT_EQ(0, pair.channel.ReadUInt64(&u64));
  EXPECT_EQ(0xf1, u8);
  EXPECT_EQ(0xf2f3, u16);
  EXPECT_EQ(0xf4f5f6f7u, u32);
  EXPECT_EQ(0xf8f9fafbfcfdfeffull, u64);
  EXPECT_EQ(0x0201u, Channel::ReverseBytes16(0x0102));
  EXPECT_EQ(0x04030201u, Channel::ReverseBytes32(0x01020304));
  EXPECT_EQ(0x0807060504030201ull, Channel::ReverseBytes64(0x0102030405060708ull));
}

TEST(ChannelTest, APeerClosingMidReadFailsTheReadWithWhatArrived) {
  RawPeerChannel pair;
  pair.FeedAndClose("abc");
  char buffer[8];
  size_t received = 0;
  // Five bytes are asked for but three exist before the end: the call fails, yet fills and counts
  // those three.
  EXPECT_EQ(channel_error::kIOError, pair.channel.ReadExact(buffer, 5, &received));
  EXPECT_EQ(3u, received);
  EXPECT_EQ(0, std::memcmp("abc", buffer, 3));
}

TEST(ChannelTest, ClosedAndMisusedChannels) {
  Channel closed;
  char byte = 0;
  EXPECT_FALSE(closed.IsOpen());
  // A never-opened channel fails transfers with -2 and the TLS upgrade with -4.
  EXPECT_EQ(channel_error::kIOError, closed.Read(&byte, 1));
  EXPECT_EQ(channel_error::kIOError, closed.Write(&byte, 1));
  EXPECT_EQ(channel_error::kIOError, closed.Flush(0));
  EXPECT_EQ(channel_error::kInvalidArgument, closed.ConvertToSSLChannel(true));
  std::string address;
  int port = 0;
  EXPECT_EQ(-1, closed.GetPeerInfo(&address, &port));

  RawPeerChannel pair;
  EXPECT_EQ(-1, pair.channel.Flush(1));
  // The already-open check comes first: both the peer descriptor and a path that does not exist
  // give -4, not a connect error.
  EXPECT_EQ(channel_error::kInvalidArgument, pair.channel.OpenDescriptor(pair.peer, false));
  EXPECT_EQ(channel_error::kInvalidArgument, pair.channel.OpenUnix("/nonexistent"));

  testing_util::SandboxRoot root;
  Channel unix_channel;
  // Nothing listens at this path, so the connect fails with -2.
  EXPECT_EQ(channel_error::kIOError, unix_channel.OpenUnix(root.Path("no-socket-here")));
  Channel tcp;
  EXPECT_EQ(-1, tcp.OpenTcp("localhost", 80));  // only address literals
  // Port 0 is given with an address literal, but the connect fails and gives -1.
  EXPECT_EQ(-1, tcp.OpenTcp("127.0.0.1", 0));
}

TEST(ChannelTest, LoopbackTcpAndPeerInformation) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address is zeroed apart from family and host, so the kernel picks a free port; getsockname
  // then reads back which one.
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, ::listen(listener, 1));
  socklen_t size = sizeof(address);
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size));
  const int port = ntohs(address.sin_port);

  Channel client;
  client.SetTimeout(5);
  // The connect completes before accept because the backlog of 1 holds the pending connection.
  ASSERT_EQ(0, client.OpenTcp("127.0.0.1", port));
  Channel server;
  ASSERT_EQ(0, server.OpenDescriptor(::accept(listener, nullptr, nullptr), true));
  ::close(listener);
  std::string peer;
  int peer_port = 0;
  ASSERT_EQ(0, client.GetPeerInfo(&peer, &peer_port));
  EXPECT_EQ("127.0.0.1", peer);
  // The client sees the listener's own port as its peer's.
  EXPECT_EQ(port, peer_port);

  ASSERT_EQ(0, client.WriteUInt32(0xdeadbeef));
  ASSERT_EQ(0, client.Flush());
  uint32_t value = 0;
  ASSERT_EQ(0, server.ReadUInt32(&value));
  EXPECT_EQ(0xdeadbeefu, value);
}

TEST(ChannelTest, HashingAgreesWithTheOpensslCommand) {
  RawPeerChannel pair;
  // An unknown digest name, and fetching while hashing is off, both give -4.
  EXPECT_EQ(channel_error::kInvalidArgument, pair.channel.EnableHashing("no-such-digest"));
  std::string hex;
  EXPECT_EQ(channel_error::kInvalidArgument, pair.channel.GetHash(&hex));
  ASSERT_EQ(0, pair.channel.EnableHashing("md5"));
  // Write only buffers here, with no flush, yet the digest already covers the five bytes.
  ASSERT_EQ(0, pair.channel.Write("hello", 5));
  ASSERT_EQ(0, pair.channel.GetHash(&hex));
  std::string peer;
  // openssl dgst -r prints the hex digest first, so its first 32 characters are the md5 text;
  // substr drops anything after them.
  ASSERT_EQ(0, testing_util::RunCommand("printf hello | openssl dgst -md5 -r | cut -c1-32", &peer));
  EXPECT_EQ(peer.substr(0, 32), hex);
  ASSERT_EQ(0, pair.channel.GetHash(&hex));  // fetching does not end the digest
  EXPECT_EQ(peer.substr(0, 32), hex);
  ASSERT_EQ(0, pair.channel.ResetHash());
  ASSERT_EQ(0, pair.channel.GetHash(&hex));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex);  // md5 of nothing
  // Enabling again while hashing is on replaces the digest and starts it from nothing.
  ASSERT_EQ(0, pair.channel.EnableHashing("md4"));      // the legacy digest the package uses
  ASSERT_EQ(0, pair.channel.GetHash(&hex));
  EXPECT_EQ("31d6cfe0d16ae931b73c59d7e0c089c0", hex);  // md4 of nothing
}

// A file sent from one channel and stored by the other, with the kernel copy
// (no digest) and in digest-passing chunks, at ranges that cross the chunk size.
TEST(ChannelTest, FileTransfersWithAndWithoutDigest) {
  testing_util::SandboxRoot root;
  const std::string content = testing_util::RandomBytes(3 * Channel::kDefaultBufferSize + 5, 3);
  testing_util::WriteFile(root.Path("source"), content);
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    ChannelPair pair;
    if (hashed) {
      ASSERT_EQ(0, pair.a.EnableHashing("md5"));
      ASSERT_EQ(0, pair.b.EnableHashing("md5"));
    }
    ScopedFile source(root.Path("source"), O_RDONLY);
    ScopedFile target(root.Path("target"), O_RDWR | O_CREAT | O_TRUNC);
    uint64_t reports = 0;
    int send_rc = -100;
    // The sender flushes after SendFile so that nothing stays in its write buffer for the receiver
    // to wait on.
    std::thread sender([&] {
      // Content is 3 * 0x14000 + 5 = 245765 bytes; from offset 7 the length is 245758, which
      // splits into chunks of 81920, 81920 and 81918, hence three reports when hashed.
      send_rc = pair.a.SendFile(source.get(), 7, content.size() - 7, [&](uint64_t, uint64_t) { ++reports; });
      (void)pair.a.Flush();
    });
    const int recv_rc = pair.b.ReceiveFile(target.get(), 3, content.size() - 7);
    sender.join();
    ASSERT_EQ(0, send_rc);
    ASSERT_EQ(0, recv_rc);
    // Storing at offset 3 of a truncated file leaves three zero bytes in front of the content from
    // byte 7 on.
    EXPECT_EQ(std::string(3, '\0') + content.substr(7), testing_util::ReadFile(root.Path("target")));
    if (hashed) {
      std::string sent_hash, received_hash;
      ASSERT_EQ(0, pair.a.GetHash(&sent_hash));
      ASSERT_EQ(0, pair.b.GetHash(&received_hash));
      // Both ends passed the same bytes through md5, so their hashes agree.
      EXPECT_EQ(sent_hash, received_hash);
      EXPECT_EQ(3u, reports);  // one per chunk
    }
  }
}

TEST(ChannelTest, ReceivingPastTheFileSizeLimitGivesFileTooBig) {
  testing_util::SandboxRoot root;
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    RawPeerChannel pair;
    if (hashed) {
      ASSERT_EQ(0, pair.channel.EnableHashing("md5"));
    }
    // 0x200000 bytes (2 MiB) meet a 1 MiB size limit; the feeder runs on its own thread so that
    // feeding and receiving proceed together.
    std::thread feeder([&] { pair.FeedAndClose(std::string(0x200000, 'q')); });
    ScopedFile target(root.Path("big"), O_RDWR | O_CREAT | O_TRUNC);
    int rc;
    {
      // The limit holds only inside this scope and is lifted before the channel is closed.
      ScopedFileSizeLimit limit(1 << 20);
      ASSERT_TRUE(limit.is_set());
      rc = pair.channel.ReceiveFile(target.get(), 0, 0x200000);
    }
    // The receive stopped early, so the channel is closed before joining the feeder, whose
    // remaining bytes are never read.
    pair.channel.Close();
    feeder.join();
    EXPECT_EQ(channel_error::kFileTooBig, rc);
  }
}

TEST(ChannelTest, ReceivingOntoAFullDiskGivesDiskFull) {
  // A 1 MiB tmpfs cannot hold the 2 MiB sent, so both the plain and the hashed receive must stop
  // with -16.
  testing_util::ScopedTmpfs tmpfs(1 << 20);
  if (!tmpfs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    RawPeerChannel pair;
    if (hashed) {
      ASSERT_EQ(0, pair.channel.EnableHashing("md5"));
    }
    std::thread feeder([&] { pair.FeedAndClose(std::string(0x200000, 'q')); });
    {
      ScopedFile target(tmpfs.path() + "/full", O_RDWR | O_CREAT | O_TRUNC);
      EXPECT_EQ(channel_error::kDiskFull, pair.channel.ReceiveFile(target.get(), 0, 0x200000));
    }
    pair.channel.Close();
    feeder.join();
    ::unlink((tmpfs.path() + "/full").c_str());
  }
}

TEST(ChannelErrorTest, EveryCodeHasItsText) {
  struct Case {
    int code;
    const char* text;
  };
  // -42 is one past the last entry and 1 is positive; INT32_MIN shows that the range check turns a
  // code away before it is negated.
  const Case cases[] = {
      {0, "Successful"},
      {-1, "Interrupted"},
      {-2, "I/O error"},
      {-5, "Protocal error"},
      {-16, "Disk is full"},
      {-20, "pull event by path, but the path is missing"},
      {-21, "connection about by setting flag"},
      {-24, "ssl certificate verify fail"},
      {-30, "sync folder not mounted"},
      {-31, "sync folder not mounted"},
      {-34, "file too big"},
      {-41, "Share quota full"},
      {-42, "Unknown error"},
      {1, "Unknown error"},
      {INT32_MIN, "Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(c.text, channel_error::ErrorText(c.code));
  }
  // Each code 0 to -41 has a text, and each differs from the one before it except -31, which
  // repeats the text of -30.
  for (int n = 0; n <= 41; ++n) {
    SCOPED_TRACE(n);
    EXPECT_STRNE("Unknown error", channel_error::ErrorText(-n));
    if (n > 0 && n != 31) {
      EXPECT_STRNE(channel_error::ErrorText(-n), channel_error::ErrorText(-(n - 1)));
    }
  }
}

}  // namespace
