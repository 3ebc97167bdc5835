// PStream against golden wire bytes, round trips over a socket pair, and
// hostile input that must end in a code, never a crash or a hang.
#include "messaging/pstream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "common/testing/sandbox.h"
#include "messaging/testing/testing_channels.h"

namespace {

using testing_util::Bytes;
using testing_util::RawPeerChannel;
using testing_util::ScopedFileSizeLimit;

// Builds a one-entry map; the key is stored as given, so "_a" keeps its underscore locally.
PObject MapOf(const char* key, PObject value) {
  PObject map;
  map[key] = std::move(value);
  return map;
}

// MutableMap on a fresh object gives a map with no entries, which sends as 42 40 rather than the
// null form 00 00.
PObject EmptyMap() {
  PObject map;
  map.MutableMap();
  return map;
}

PObject EmptyArray() {
  PObject array;
  array.MutableArray();
  return array;
}

// One wire case: the value, the exact bytes it must encode to, and a name for the failure trace.
struct WireCase {
  const char* name;
  PObject value;
  std::string bytes;
};

// Written by hand from the encoding rules.
std::vector<WireCase> WireCases() {
  PObject::buffer_type buffer;
  buffer.Assign("xy", 2);
  // Integer widths: 255 fits 1 byte, 256 needs 2, 65536 the 4-byte form and 2^32 the 8-byte form.
  // "key _a" shows the underscore dropped on the wire: 42, key 10 00 01 61, value 01 01 01, then
  // 40.
  return {
      {"255", PObject(uint64_t{255}), Bytes({0x01, 0x01, 0xff})},
      {"256", PObject(uint64_t{256}), Bytes({0x01, 0x02, 0x01, 0x00})},
      {"65536", PObject(uint64_t{65536}), Bytes({0x01, 0x04, 0x00, 0x01, 0x00, 0x00})},
      {"2^32", PObject(uint64_t{1} << 32), Bytes({0x01, 0x08, 0, 0, 0, 0x01, 0, 0, 0, 0})},
      {"empty map", EmptyMap(), Bytes({0x42, 0x40})},
      {"empty array", EmptyArray(), Bytes({0x41, 0x40})},
      {"null", PObject(), Bytes({0x00, 0x00})},
      {"key _a", MapOf("_a", PObject(1u)), Bytes({0x42, 0x10, 0x00, 0x01, 0x61, 0x01, 0x01, 0x01, 0x40})},
      {"string", PObject("ab"), Bytes({0x10, 0x00, 0x02, 'a', 'b'})},
      {"buffer", PObject(buffer), Bytes({0x20, 0, 0, 0, 2, 'x', 'y'})},
      {"empty string", PObject(""), Bytes({0x10, 0x00, 0x00})},
      {"empty buffer", PObject(PObject::buffer_type()), Bytes({0x20, 0, 0, 0, 0})},
  };
}

// Each case gets a fresh channel pair and stream, so bytes and state from one case cannot reach
// the next.
TEST(PStreamTest, SendWritesTheGoldenBytes) {
  for (const WireCase& c : WireCases()) {
    SCOPED_TRACE(c.name);
    RawPeerChannel pair;
    PStream stream;
    ASSERT_EQ(0, stream.Send(&pair.channel, c.value));
    EXPECT_EQ(c.bytes, pair.Drain());
  }
}

TEST(PStreamTest, RecvReadsTheGoldenBytes) {
  for (const WireCase& c : WireCases()) {
    SCOPED_TRACE(c.name);
    RawPeerChannel pair;
    pair.FeedAndClose(c.bytes);
    PStream stream;
    // Starting from an integer shows that Recv replaces the kind rather than merging into it.
    PObject got(uint64_t{99});  // replaced by the received kind
    ASSERT_EQ(0, stream.Recv(&pair.channel, &got));
    // The leading "_" does not travel.
    const std::string want = std::string(c.name) == "key _a" ? "{\"a\": 1}" : c.value.ToString();
    EXPECT_EQ(want, got.ToString());
  }
}

// Width 3 is never produced by Send but must decode: 01 02 03 big-endian is 0x010203.
TEST(PStreamTest, RecvAcceptsAnyIntegerWidthUpToEight) {
  RawPeerChannel pair;
  pair.FeedAndClose(Bytes({0x01, 0x03, 0x01, 0x02, 0x03}));
  PStream stream;
  PObject got;
  ASSERT_EQ(0, stream.Recv(&pair.channel, &got));
  EXPECT_EQ(0x010203u, got.AsUInt64());
}

TEST(PStreamTest, HostileInputEndsInACode) {
  std::string deep;
  // deep is 65 array openers, one past kMaxDepth, so the 65th fails the depth check; deep_ok is
  // 64, which all pass, and then the input ends, giving kChannelFailed rather than kBadTag.
  for (int i = 0; i <= PStream::kMaxDepth; ++i) deep += Bytes({0x41});
  std::string deep_ok;
  for (int i = 0; i < PStream::kMaxDepth; ++i) deep_ok += Bytes({0x41});
  struct Case {
    const char* name;
    std::string bytes;
    int want;
  };
  // A lone 40 is unknown at the top level; buffer length 00 10 00 00 claims 1 MiB with one byte
  // following; binary length ff..ff passes INT64_MAX; the binary with hash has key "x", which is
  // neither accepted entry.
  const Case cases[] = {
      {"nothing at all", "", PStream::kChannelFailed},
      {"map key with integer tag", Bytes({0x42, 0x01, 0x01, 0x01, 0x40}), PStream::kBadTag},
      {"null followed by non-zero", Bytes({0x00, 0x01}), PStream::kBadTag},
      {"unknown tag", Bytes({0x55}), PStream::kBadTag},
      {"end tag alone", Bytes({0x40}), PStream::kBadTag},
      {"integer width 0", Bytes({0x01, 0x00}), PStream::kBadTag},
      {"integer width 9", Bytes({0x01, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}), PStream::kBadTag},
      {"string longer than what follows", Bytes({0x10, 0x00, 0x05, 'a', 'b'}), PStream::kChannelFailed},
      {"buffer longer than what follows", Bytes({0x20, 0x00, 0x10, 0x00, 0x00, 'a'}), PStream::kChannelFailed},
      {"buffer past the cap", Bytes({0x20, 0xff, 0xff, 0xff, 0xff}), PStream::kBadTag},
      {"binary longer than what follows", Bytes({0x30, 0, 0, 0, 0, 0, 0, 0x10, 0, 'a', 'b'}), PStream::kChannelFailed},
      {"binary length past 2^63", Bytes({0x30, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), PStream::kBadTag},
      {"map without end", Bytes({0x42, 0x10, 0x00, 0x01, 'k', 0x00, 0x00}), PStream::kChannelFailed},
      {"array without end", Bytes({0x41, 0x00, 0x00}), PStream::kChannelFailed},
      {"nesting past the cap", deep, PStream::kBadTag},
      {"nesting at the cap, cut short", deep_ok, PStream::kChannelFailed},
      {"binary with hash, unknown entry", Bytes({0x43, 0x10, 0x00, 0x01, 'x', 0x00, 0x00, 0x40}), PStream::kBadTag},
  };
  // A sandbox receive folder lets the test see whether the cut-short binary left a temporary file.
  testing_util::SandboxRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeerChannel pair;
    pair.FeedAndClose(c.bytes);
    PStream stream;
    stream.SetReceiveFolder(root.root());
    PObject got;
    EXPECT_EQ(c.want, stream.Recv(&pair.channel, &got));
  }
  // A binary cut short leaves no temporary file behind.
  EXPECT_EQ("", testing_util::ReadFile("/dev/null"));
  std::string listing;
  // An empty listing shows the temporary file made for the cut-short binary was removed.
  testing_util::RunCommand("ls -A " + root.root(), &listing);
  EXPECT_EQ("", listing);
}

// target holds "keep"; the binary claims 0x1000 bytes at offset 4 but only 100 arrive, so the
// receive fails and the file is truncated back to its 4 bytes.
TEST(PStreamTest, ABinaryCutShortIsTruncatedBackInItsTargetFile) {
  testing_util::SandboxRoot root;
  const std::string target = root.Path("target");
  testing_util::WriteFile(target, "keep");
  RawPeerChannel pair;
  pair.FeedAndClose(Bytes({0x30, 0, 0, 0, 0, 0, 0, 0x10, 0}) + std::string(100, 'z'));
  PStream stream;
  PObject got;
  got.MutableBinary().path = target;
  got.MutableBinary().offset = 4;
  EXPECT_EQ(PStream::kChannelFailed, stream.Recv(&pair.channel, &got));
  EXPECT_EQ("keep", testing_util::ReadFile(target));
}

// Every kind nested, with a binary of several MiB that the sender reads from
// one file and the receiver stores into the file its object names.
TEST(PStreamTest, NestedRoundTripWithEveryKind) {
  testing_util::SandboxRoot root;
  const std::string source = root.Path("source.bin");
  // Seeded random content of 5 MiB plus 17 bytes, compared byte for byte after the round trip.
  const std::string content = testing_util::RandomBytes(5 * 1024 * 1024 + 17, 7);
  testing_util::WriteFile(source, content);
  const std::string hashed = root.Path("hashed.bin");
  // hashed.bin holds the first 100000 bytes; the binary with hash sends 50000 of them from offset
  // 10.
  testing_util::WriteFile(hashed, content.substr(0, 100000));

  PObject::buffer_type buffer;
  buffer.Assign("\x00\x01\x02", 3);
  PObject sent;
  sent["name"] = PObject("share");
  sent["count"] = PObject(uint64_t{1} << 40);
  sent["nothing"] = PObject();
  sent["raw"] = PObject(buffer);
  sent["list"].Append(PObject(1u));
  sent["list"].Append(PObject("two"));
  sent["list"].Append(MapOf("inner", EmptyArray()));
  PObject::binary_type binary;
  binary.path = source;
  binary.offset = 0;
  binary.length = content.size();
  sent["file"] = PObject(binary);
  PObject::binary_ex_type with_hash;
  with_hash.path = hashed;
  with_hash.offset = 10;
  with_hash.length = 50000;
  with_hash.hash_algo = "md5";
  sent["checked"] = PObject(with_hash);

  testing_util::ChannelPair pair;
  int send_rc = -100;
  // The sender runs on its own thread so that Send and Recv proceed together over the socket pair.
  std::thread sender([&] {
    PStream stream;
    send_rc = stream.Send(&pair.a, sent);
  });
  PObject got;
  // Presetting these entries makes Recv store the two binaries into these files instead of new
  // ones in the receive folder.
  got["file"].MutableBinary().path = root.Path("stored.bin");
  got["checked"].MutableBinaryEx().path = root.Path("checked.bin");
  // md5 on the receiving side too, so recv_hash is computed over the same bytes the sender hashed.
  got["checked"].MutableBinaryEx().hash_algo = "md5";
  // Default byte budget: the 5 MiB stored binary does not count against it, only tags, lengths and
  // small values do.
  PStream stream;
  stream.SetReceiveFolder(root.root());
  const int recv_rc = stream.Recv(&pair.b, &got);
  sender.join();
  ASSERT_EQ(0, send_rc);
  ASSERT_EQ(0, recv_rc);

  EXPECT_EQ("share", got["name"].AsString());
  EXPECT_EQ(uint64_t{1} << 40, got["count"].AsUInt64());
  EXPECT_TRUE(got["nothing"].IsNull());
  EXPECT_EQ(3u, got["raw"].AsBuffer().size());
  EXPECT_EQ("[1, \"two\", {\"inner\": []}]", got["list"].ToString());
  ASSERT_TRUE(got["file"].IsBinary());
  EXPECT_EQ(content.size(), got["file"].AsBinary().length);
  EXPECT_EQ(content, testing_util::ReadFile(root.Path("stored.bin")));

  const PObject::binary_ex_type& checked = got["checked"].AsBinaryEx();
  EXPECT_EQ(content.substr(10, 50000), testing_util::ReadFile(root.Path("checked.bin")));
  std::string peer_md5;
  // An independent md5 of bytes 10 to 50009 of hashed.bin, taken with dd and openssl, checks
  // send_hash; recv_hash must then match it.
  ASSERT_EQ(0, testing_util::RunCommand("dd if=" + hashed + " bs=1 skip=10 count=50000 2>/dev/null | openssl dgst -md5 -r | cut -c1-32", &peer_md5));
  EXPECT_EQ(peer_md5.substr(0, 32), checked.send_hash);
  EXPECT_EQ(checked.send_hash, checked.recv_hash);
}

TEST(PStreamTest, BinaryWithoutTargetGoesToANewFileInTheReceiveFolder) {
  testing_util::SandboxRoot root;
  RawPeerChannel pair;
  pair.FeedAndClose(Bytes({0x30, 0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}));
  PStream stream;
  stream.SetReceiveFolder(root.root());
  PObject got;
  ASSERT_EQ(0, stream.Recv(&pair.channel, &got));
  ASSERT_TRUE(got.IsBinary());
  // rfind with position 0 returns 0 only when the path starts with the receive folder followed by
  // "/".
  EXPECT_EQ(0u, got.AsBinary().path.rfind(root.root() + "/", 0));
  EXPECT_EQ("abc", testing_util::ReadFile(got.AsBinary().path));
}

TEST(PStreamTest, DiscardModeDropsBinariesAndKeepsTheStreamInStep) {
  RawPeerChannel pair;
  // {"a": <binary "xyz">, "b": 7}
  pair.FeedAndClose(Bytes({0x42, 0x10, 0, 1, 'a', 0x30, 0, 0, 0, 0, 0, 0, 0, 3, 'x', 'y', 'z', 0x10, 0, 1, 'b', 0x01,
                           0x01, 0x07, 0x40}));
  PStream stream;
  // The binary's three bytes are read and dropped, and the following key "b" still decodes,
  // showing the reader stayed aligned. No file is created, so the path stays empty while the
  // length records 3.
  stream.SetDiscardBinary(true);
  PObject got;
  ASSERT_EQ(0, stream.Recv(&pair.channel, &got));
  EXPECT_EQ(7u, got["b"].AsUInt64());
  EXPECT_EQ(3u, got["a"].AsBinary().length);
  EXPECT_TRUE(got["a"].AsBinary().path.empty());
}

// The byte budget bounds what one peer can make a receiver read, across every
// value of the stream; a value past it fails before its bytes are read.
TEST(PStreamTest, ByteBudgetBoundsWhatTheStreamReads) {
  // Tag, two length bytes and two characters: exactly 5 bytes spent.
  const std::string ab = Bytes({0x10, 0x00, 0x02, 'a', 'b'});  // 5 bytes
  struct Case {
    const char* name;
    uint64_t budget;
    std::string bytes;
    int want;
  };
  // Budget 4 fails on the two characters after 3 bytes spent; the buffer spends 5, then claims
  // 65536; 40 integers of 3 bytes plus the array tag need 121, so with 100 the 34th integer's tag
  // fails; the discarded binary spends 9, then claims 4096.
  const Case cases[] = {
      {"string at the budget", 5, ab, PStream::kOk},
      {"string one past", 4, ab, PStream::kBadTag},
      {"buffer promising more than the budget", 64,
       Bytes({0x20, 0x00, 0x01, 0x00, 0x00}) + std::string(65536, 'x'), PStream::kBadTag},
      {"many small values", 100, Bytes({0x41}) + [] {
         std::string many;
         for (int i = 0; i < 40; ++i) many += Bytes({0x01, 0x01, 0x07});
         return many;
       }() + Bytes({0x40}),
       PStream::kBadTag},
      {"discarded binary counts too", 64, Bytes({0x30, 0, 0, 0, 0, 0, 0, 0x10, 0}) + std::string(4096, 'x'),
       PStream::kBadTag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeerChannel pair;
    pair.FeedAndClose(c.bytes);
    PStream stream;
    stream.SetByteBudget(c.budget);
    // Discard mode, so the last case spends the binary against the budget instead of storing it.
    stream.SetDiscardBinary(true);
    PObject got;
    EXPECT_EQ(c.want, stream.Recv(&pair.channel, &got));
  }
  // The budget is the stream's, not one message's.
  RawPeerChannel pair;
  // Two 5-byte strings under a budget of 8: the first spends 5, the second's tag and length reach
  // 8, and its two characters fail.
  pair.FeedAndClose(ab + ab);
  PStream stream;
  stream.SetByteBudget(8);
  PObject got;
  EXPECT_EQ(PStream::kOk, stream.Recv(&pair.channel, &got));
  EXPECT_EQ(PStream::kBadTag, stream.Recv(&pair.channel, &got));
}

// A binary that would be stored as a file past the limit is refused before
// anything is written, and leaves no file.
TEST(PStreamTest, StoredBinaryPastTheLimitIsRefused) {
  testing_util::SandboxRoot root;
  RawPeerChannel pair;
  // A 5-byte binary against a 4-byte limit is refused with -7 before mkstemp runs, so the folder
  // stays empty.
  pair.FeedAndClose(Bytes({0x30, 0, 0, 0, 0, 0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'}));
  PStream stream;
  stream.SetReceiveFolder(root.root());
  stream.SetMaxStoredBinary(4);
  PObject got;
  EXPECT_EQ(PStream::kFileTooBig, stream.Recv(&pair.channel, &got));
  std::string listing;
  testing_util::RunCommand("ls -A " + root.root(), &listing);
  EXPECT_EQ("", listing);
}

TEST(PStreamTest, SendFailures) {
  testing_util::SandboxRoot root;
  RawPeerChannel pair;
  PStream stream;
  // The missing source file fails SendBinary before its tag is written.
  PObject::binary_type missing;
  missing.path = root.Path("missing");
  missing.length = 1;
  EXPECT_EQ(PStream::kFailed, stream.Send(&pair.channel, MapOf("f", PObject(missing))));
  EXPECT_EQ("", pair.Drain());  // a failed send flushes nothing
  // 70000 bytes is past the 65535 a string length can express.
  EXPECT_EQ(PStream::kFailed, stream.Send(&pair.channel, PObject(std::string(70000, 'x'))));
  Channel closed;
  EXPECT_EQ(PStream::kChannelFailed, stream.Send(&closed, PObject(1u)));
}

// Receiving past the file-size limit gives -7 and leaves the file as it was.
TEST(PStreamTest, BinaryPastTheFileSizeLimit) {
  testing_util::SandboxRoot root;
  const std::string target = root.Path("limited");
  RawPeerChannel pair;
  // 0x200000 bytes, 2 MiB, against a 1 MiB file-size limit; the length is under the 256 MiB
  // default of SetMaxStoredBinary, so -7 comes from the receive itself through RecvBinary's code
  // mapping.
  std::thread feeder([&] { pair.FeedAndClose(Bytes({0x30, 0, 0, 0, 0, 0, 0x20, 0, 0}) + std::string(0x200000, 'q')); });
  PStream stream;
  PObject got;
  got.MutableBinary().path = target;
  int rc;
  {
    ScopedFileSizeLimit limit(1 << 20);
    ASSERT_TRUE(limit.is_set());
    rc = stream.Recv(&pair.channel, &got);
  }
  // Recv stops partway through the feed, so the channel is closed before the feeder thread is
  // joined.
  pair.channel.Close();
  feeder.join();
  EXPECT_EQ(PStream::kFileTooBig, rc);
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  // The new file had size 0 before the receive, so the truncate takes it back to 0.
  EXPECT_EQ(0, st.st_size);
}

TEST(PStreamTest, BinaryOnAFullDiskGivesDiskFull) {
  // A 1 MiB tmpfs receiving a 2 MiB binary fills partway through.
  testing_util::ScopedTmpfs tmpfs(1 << 20);
  if (!tmpfs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  // Run with and without hashing, so the disk-full code is checked through both paths of
  // RecvBinary.
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    const std::string target = tmpfs.path() + "/full";
    RawPeerChannel pair;
    std::thread feeder([&] { pair.FeedAndClose(Bytes({0x30, 0, 0, 0, 0, 0, 0x20, 0, 0}) + std::string(0x200000, 'q')); });
    PStream stream;
    if (hashed) stream.SetHashAlgorithm("md5");
    PObject got;
    got.MutableBinary().path = target;
    EXPECT_EQ(PStream::kDiskFull, stream.Recv(&pair.channel, &got));
    pair.channel.Close();
    feeder.join();
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0, st.st_size);
    ::unlink(target.c_str());
  }
}

}  // namespace
