/*
 * Tests EncryptIO against the openssl command-line tool and against itself. Encipher and Decipher
 * drive a real file through SetKey, Attach, piecewise Write or Read and FinishEncryption, and each
 * test then compares sizes, plaintext or the recorded error. Containers written by EncryptIO are
 * deciphered by openssl and the other way round, with 64-byte and 9-byte keys, so key handling and
 * padding must agree on both sides. Further tests cover piece sizes around the block and buffer
 * sizes, damaged or cut containers, a missing key or endpoint, and the state after
 * FinishEncryption, including a retry after an injected write failure.
 */
#include "cat/encrypt_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cat/io_error.h"
#include "common/testing/sandbox.h"
#include "fsutil/fs_fault.h"

namespace {

using testing_util::ReadFile;
using testing_util::RunCommand;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// A 64-byte share key; AES-256 uses its first 32 bytes.
const std::string kShareKey = testing_util::RandomBytes(64, 99);

// Lower-case hex, high nibble first: the byte 0x3c gives "3c", so n bytes give 2n digits.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// What any AES-256-CBC tool needs: the key zero-extended or cut to 32
// bytes, and the vector "73094615" followed by eight zero bytes.
std::string OpensslArgs(const std::string& key) {
  // substr keeps at most 32 bytes and resize pads with zeros, so the 9-byte "short key" becomes
  // its 9 bytes plus 23 zero bytes, 64 hex digits in all.
  std::string k = key.substr(0, 32);
  k.resize(32, '\0');
  // The vector is 8 text bytes plus 8 zero bytes, 16 in all, one AES block.
  return "-aes-256-cbc -K " + Hex(k) + " -iv " + Hex(std::string("73094615") + std::string(8, '\0'));
}

// Enciphers `plain` into `path`, handing it over `piece` bytes at a time.
void Encipher(const std::string& plain, const std::string& path, const std::string& key, size_t piece = 16384) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  cat::File file(fd);
  cat::EncryptIO io;
  ASSERT_EQ(0, io.SetKey(key, cat::kContainerIV));
  ASSERT_EQ(0, io.Attach(&file));
  // The last piece may be shorter: 20000 bytes in pieces of 16384 go as 16384 then 3616. An empty
  // plain writes nothing, and FinishEncryption alone then produces the one padding block.
  for (size_t done = 0; done < plain.size(); done += piece) {
    const size_t n = std::min(piece, plain.size() - done);
    ASSERT_EQ(static_cast<ssize_t>(n), io.Write(plain.data() + done, n));
  }
  // FinishEncryption writes the final padded block; the container is incomplete before it.
  ASSERT_EQ(0, io.FinishEncryption());
  EXPECT_EQ(cat::kIONoError, io.error());
  io.Close();
  close(fd);
}

// What Decipher returns: the plain bytes gathered before the loop stopped, and io.error() at that
// point, kIONoError on success.
struct Deciphered {
  std::string plain;
  int error = 0;
};

// Deciphers `path` in reads of `piece` bytes until a read gives nothing.
Deciphered Decipher(const std::string& path, const std::string& key, size_t piece = 16384) {
  Deciphered out;
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  cat::File file(fd);
  cat::EncryptIO io;
  EXPECT_EQ(0, io.SetKey(key, cat::kContainerIV));
  EXPECT_EQ(0, io.Attach(&file));
  std::string buf(piece, '\0');
  for (;;) {
    ssize_t n = io.Read(buf.data(), piece);
    // A short read does not stop the loop; only a read of zero or less, or a set error, does, so
    // data read before a failure stays in out.plain.
    if (io.error() != 0 || n <= 0) break;
    out.plain.append(buf.data(), static_cast<size_t>(n));
  }
  out.error = io.error();
  close(fd);
  return out;
}

class EncryptIOTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return root.Path(name); }
  SandboxRoot root;
};

TEST_F(EncryptIOTest, ContainersInteroperateWithOpenssl) {
  struct Case { size_t plain_size; size_t container_size; };
  // Sizes follow PKCS#7: padding adds 1 to 16 bytes, so 15 bytes become 16, 16 become 32, and an
  // empty plain still becomes one 16-byte block; 3 MiB + 5 becomes 3 MiB + 16 and spans several 1
  // MiB plain buffers.
  const Case cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {3 * 1048576 + 5, 3 * 1048576 + 16}};
  // The 9-byte key checks that short keys are zero-extended the same way on both sides.
  for (const std::string& key : {kShareKey, std::string("short key")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(key.size()) + "-byte key, " + std::to_string(c.plain_size) + " bytes");
      const std::string plain = testing_util::RandomBytes(c.plain_size, static_cast<unsigned>(c.plain_size));
      WriteFile(Path("plain"), plain);
      Encipher(plain, Path("ours"), key);
      EXPECT_EQ(c.container_size, ReadFile(Path("ours")).size());
      // Our container must decipher with openssl to the original bytes, and openssl's container
      // must decipher with Decipher further down.
      ASSERT_EQ(0, RunCommand("openssl enc -d " + OpensslArgs(key) + " -in " + Path("ours") + " -out " +
                              Path("theirs-plain")));
      EXPECT_TRUE(plain == ReadFile(Path("theirs-plain")));
      ASSERT_EQ(0, RunCommand("openssl enc -e " + OpensslArgs(key) + " -in " + Path("plain") + " -out " +
                              Path("theirs")));
      Deciphered d = Decipher(Path("theirs"), key);
      EXPECT_EQ(cat::kIONoError, d.error);
      EXPECT_TRUE(plain == d.plain);
    }
  }
}

TEST_F(EncryptIOTest, RoundTripsAtEveryPieceSize) {
  const std::string plain = testing_util::RandomBytes(1048576 + 4099, 5);
  // Pieces of 1023 and 1025 bytes are not multiples of the 16-byte block, 600000 exceeds a 512 KiB
  // ciphertext buffer, and the plain text is larger than the 1 MiB plain buffer.
  for (size_t piece : {size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{16384}, size_t{600000}}) {
    SCOPED_TRACE(piece);
    // Single-byte pieces use only the first 70000 bytes, which keeps the number of calls down.
    Encipher(piece == 1 ? plain.substr(0, 70000) : plain, Path("c"), kShareKey, piece);
    Deciphered d = Decipher(Path("c"), kShareKey, piece);
    EXPECT_EQ(cat::kIONoError, d.error);
    EXPECT_TRUE((piece == 1 ? plain.substr(0, 70000) : plain) == d.plain);
  }
}

TEST_F(EncryptIOTest, InvalidContainersAreReportedAsErrors) {
  const std::string plain = testing_util::RandomBytes(100000, 21);
  Encipher(plain, Path("good"), kShareKey);
  const std::string good = ReadFile(Path("good"));
  std::string damaged = good;
  // The flipped byte lies in the last 16-byte block, the one that holds the padding.
  damaged[damaged.size() - 3] ^= 0x5a;
  std::string wrong_key = kShareKey;
  // Only the first 32 key bytes are used, so the change must fall within them, as byte 0 does.
  wrong_key[0] ^= 1;
  struct Case { const char* name; std::string container; std::string key; };
  // A 5-byte cut leaves a length that is not a multiple of 16, and the empty file has no last
  // block at all; every case must end in kIOFailed, not in a short but clean read.
  const Case cases[] = {
      {"wrong key", good, wrong_key},
      {"damaged last block", damaged, kShareKey},
      {"cut inside a block", good.substr(0, good.size() - 5), kShareKey},
      {"empty file", "", kShareKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("bad"), c.container);
    Deciphered d = Decipher(Path("bad"), c.key);
    EXPECT_EQ(cat::kIOFailed, d.error);
  }
}

TEST_F(EncryptIOTest, WithoutKeyOrEndpointTransfersAreRefused) {
  WriteFile(Path("c"), std::string(32, 'x'));
  int fd = open(Path("c").c_str(), O_RDWR);
  cat::File file(fd);
  char buf[16];
  cat::EncryptIO keyless;
  // Attaching without a key succeeds; only the transfers are refused.
  ASSERT_EQ(0, keyless.Attach(&file));
  EXPECT_EQ(-1, keyless.Read(buf, sizeof buf));
  EXPECT_EQ(-1, keyless.Write(buf, sizeof buf));
  cat::EncryptIO detached;
  ASSERT_EQ(0, detached.SetKey(kShareKey, cat::kContainerIV));
  EXPECT_EQ(-1, detached.Read(buf, sizeof buf));
  EXPECT_EQ(-1, detached.Write(buf, sizeof buf));
  // With no endpoint and nothing written, FinishEncryption still answers 0.
  EXPECT_EQ(0, detached.FinishEncryption());
  close(fd);
}

TEST_F(EncryptIOTest, FinishedContainerTakesNoMoreBytes) {
  int fd = open(Path("c").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  cat::File file(fd);
  cat::EncryptIO io;
  ASSERT_EQ(0, io.SetKey(kShareKey, cat::kContainerIV));
  ASSERT_EQ(0, io.Attach(&file));
  ASSERT_EQ(5, io.Write("hello", 5));
  ASSERT_EQ(0, io.FinishEncryption());
  // After FinishEncryption the output side is closed: a second finish answers 0 without writing,
  // and a further Write is refused, so the file keeps the one block for "hello".
  EXPECT_FALSE(io.OutputOpen());
  EXPECT_EQ(0, io.FinishEncryption());
  EXPECT_EQ(-1, io.Write("more", 4));
  io.Close();
  close(fd);
  EXPECT_EQ(16u, ReadFile(Path("c")).size());
}

TEST_F(EncryptIOTest, FinishAfterAFailedFlushWritesTheLastBlockOnce) {
  int fd = open(Path("c").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  cat::File file(fd);
  cat::EncryptIO io;
  ASSERT_EQ(0, io.SetKey(kShareKey, cat::kContainerIV));
  ASSERT_EQ(0, io.Attach(&file));
  ASSERT_EQ(5, io.Write("hello", 5));
  {
    // While the fault is in scope a write fails with EIO, so the first finish fails.
    ScopedFsFault fault(FsCall::kWrite, 1, EIO);
    EXPECT_EQ(-1, io.FinishEncryption());
    EXPECT_TRUE(fault.fired());
  }
  // The retry writes the block that failed, and only that block: the file ends up 16 bytes, not
  // 32, and openssl deciphers it to "hello".
  EXPECT_EQ(0, io.FinishEncryption());
  io.Close();
  close(fd);
  EXPECT_EQ(16u, ReadFile(Path("c")).size());
  ASSERT_EQ(0, RunCommand("openssl enc -d " + OpensslArgs(kShareKey) + " -in " + Path("c") + " -out " + Path("p")));
  EXPECT_EQ("hello", ReadFile(Path("p")));
}

}  // namespace
