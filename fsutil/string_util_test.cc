/*
 * Checks MD5HexDigest against the RFC 1321 test vectors, and checks GetHostName against
 * gethostname along with the byte and ustring round trip, including empty input.
 */
#include "fsutil/string_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The test suite of RFC 1321.
TEST(StringUtilTest, Md5HexMatchesThePublishedSuite) {
  struct Case { const char* input; const char* digest; };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string hex;
    ASSERT_EQ(0, MD5HexDigest(c.input, &hex));
    EXPECT_EQ(c.digest, hex);
  }
}

TEST(StringUtilTest, HostNameAndConversions) {
  char expected[512] = {};
  // Passing one byte less than the buffer keeps a terminating zero even when a long name is cut
  // short.
  ASSERT_EQ(0, gethostname(expected, sizeof expected - 1));
  EXPECT_EQ(expected, GetHostName());
  // The explicit length of 7 keeps the embedded zero byte and the trailing 'x', so the round trip
  // must carry non-ASCII bytes and a zero byte intact.
  const std::string bytes("caf\xc3\xa9\0x", 7);
  EXPECT_EQ(bytes, UstringToBytes(BytesToUstring(bytes)));
  EXPECT_EQ("", UstringToBytes(ustring()));
  EXPECT_EQ("", BytesToUstring(""));
}

}  // namespace
