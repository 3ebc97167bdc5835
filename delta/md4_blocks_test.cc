// Every MD4 path must give OpenSSL's digest of each block, whatever the
// block length (the padding of the last 64-byte piece changes at 55/56 and
// 63/64 bytes) and however many blocks fill the vector lanes.
#include <cstring>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "delta/md4_blocks.h"
#include "gtest/gtest.h"

namespace delta {
namespace {

TEST(Md4BlocksTest, EveryPathEqualsOpenSsl) {
  const std::string data = testing_util::RandomBytes(600000, 21);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  Md4 md4;
  ASSERT_TRUE(md4.ok());
  const uint32_t lengths[] = {1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 700, 2048, 16384, 16411};
  const size_t counts[] = {1, 2, 3, 7, 8, 9, 16, 17, 35};
  for (Md4Path path : {Md4Path::kOneByOne, Md4Path::kLanes8, Md4Path::kLanes16}) {
    if (!Md4PathSupported(path)) continue;  // this processor lacks the instructions
    for (uint32_t length : lengths) {
      for (size_t count : counts) {
        if (size_t{length} * count > data.size()) continue;
        SCOPED_TRACE(std::to_string(static_cast<int>(path)) + ": " + std::to_string(count) + " x " +
                     std::to_string(length));
        // A stride wider than a digest: the digests land between other bytes.
        std::vector<uint8_t> out(count * 20, 0xAA);
        ASSERT_TRUE(Md4Blocks(p, count, length, out.data(), 20, &md4, path));
        for (size_t i = 0; i < count; ++i) {
          uint8_t want[16];
          ASSERT_TRUE(md4.Digest(p + i * length, length, want));
          ASSERT_EQ(0, std::memcmp(want, out.data() + i * 20, 16)) << "block " << i;
          ASSERT_EQ(0xAA, out[i * 20 + 16]) << "block " << i;
        }
      }
    }
  }
}

TEST(Md4BlocksTest, KnownDigestOfRfc1320) {
  // RFC 1320 test suite: MD4("abc").
  Md4 md4;
  for (Md4Path path : {Md4Path::kOneByOne, Md4Path::kLanes8, Md4Path::kLanes16}) {
    if (!Md4PathSupported(path)) continue;
    std::vector<uint8_t> out(16 * 3);
    std::string three = "abcabcabc";
    ASSERT_TRUE(Md4Blocks(reinterpret_cast<const uint8_t*>(three.data()), 3, 3, out.data(), 16, &md4, path));
    for (int i = 0; i < 3; ++i) EXPECT_EQ("a448017aaf21d8525fc10ae87aa6729d", HexDigest(out.data() + 16 * i));
  }
}

}  // namespace
}  // namespace delta
