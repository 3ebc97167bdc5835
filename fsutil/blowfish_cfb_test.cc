#include "fsutil/blowfish_cfb.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/sandbox.h"

namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

BlowfishIv IvFromHex(std::string_view hex) {
  BlowfishIv iv;
  const std::string bytes = FromHex(hex);
  for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(bytes[i]);
  return iv;
}

// Eric Young's CFB-64 vector, and his variable-key-length vectors: with an
// all-zero plaintext block the first CFB block is the ECB encryption of the
// IV, so a key of n bytes enciphers FEDCBA9876543210 into the published
// value for length n.
TEST(BlowfishCfbTest, MatchesPublishedVectors) {
  const std::string long_key = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
  struct Case { const char* name; std::string key; std::string iv; std::string plain; std::string cipher; };
  const Case cases[] = {
      {"cfb64", "0123456789ABCDEFF0E1D2C3B4A59687", "FEDCBA9876543210",
       "37363534333231204E6F77206973207468652074696D6520666F722000",
       "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3"},
      {"1-byte key", long_key.substr(0, 2), "FEDCBA9876543210", "0000000000000000", "F9AD597C49DB005E"},
      {"4-byte key", long_key.substr(0, 8), "FEDCBA9876543210", "0000000000000000", "BE1E639408640F05"},
      {"zero key", "0000000000000000", "0000000000000000", "0000000000000000", "4EF997456198DD78"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BlowfishIv iv = IvFromHex(c.iv);
    std::string out;
    ASSERT_EQ(0, BlowfishCfb64(FromHex(c.key), iv, FromHex(c.plain), true, &out));
    EXPECT_EQ(FromHex(c.cipher), out);
    std::string back;
    ASSERT_EQ(0, BlowfishCfb64(FromHex(c.key), iv, out, false, &back));
    EXPECT_EQ(FromHex(c.plain), back);
  }
}

TEST(BlowfishCfbTest, RejectsKeysOutsideTheCipherRange) {
  std::string out = "unchanged";
  EXPECT_EQ(-1, BlowfishCfb64("", BlowfishIv{}, "abc", true, &out));
  EXPECT_EQ(-1, BlowfishCfb64(std::string(57, 'k'), BlowfishIv{}, "abc", true, &out));
  EXPECT_EQ("unchanged", out);
}

}  // namespace
