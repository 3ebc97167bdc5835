/*
 * Checks that EnsureLegacyProvider makes MD4 fetchable through EVP. The digests computed here are
 * compared with the RFC 1320 suite and with the openssl command run on 100000 generated bytes
 * written to a sandbox file.
 */
#include "fsutil/crypto_provider.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "common/testing/sandbox.h"

namespace {

// Lowercase hex, high nibble first: a byte 0xA4 gives "a4".
std::string HexOf(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string Md4Hex(const std::string& input) {
  // EVP_MD_free releases the fetched digest on every return path. The error strings returned
  // instead of a digest can never equal an expected hex value, so a failure shows as a mismatch.
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "MD4", nullptr), EVP_MD_free);
  if (!md) return "no MD4";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &n, md.get(), nullptr) != 1) return "digest failed";
  return HexOf(digest, n);
}

// The test suite of RFC 1320.
TEST(CryptoProviderTest, Md4MatchesThePublishedSuite) {
  ASSERT_EQ(0, EnsureLegacyProvider());
  ASSERT_EQ(0, EnsureLegacyProvider());  // a second call is harmless
  struct Case { const char* input; const char* digest; };
  const Case cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.digest, Md4Hex(c.input));
  }
}

TEST(CryptoProviderTest, Md4AgreesWithTheOpensslCommand) {
  ASSERT_EQ(0, EnsureLegacyProvider());
  testing_util::SandboxRoot root;
  const std::string input = testing_util::RandomBytes(100000, 7);
  testing_util::WriteFile(root.Path("input"), input);
  std::string out;
  ASSERT_EQ(0, testing_util::RunCommand("openssl dgst -md4 -provider legacy -provider default -r " + root.Path("input"),
                                        &out));
  // With -r the command prints the 32 hex digits of the digest before the file name, so only the
  // first 32 characters are compared.
  EXPECT_EQ(out.substr(0, 32), Md4Hex(input));
}

}  // namespace
