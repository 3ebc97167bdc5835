/*
 * Runs ScrambleString and UnscrambleString inside a sandbox root. The scramble_key setting is
 * written with KeyValueFileSet at the settings path mirrored under that root. The cases cover
 * round trips and the shape of the Base64 text, empty input, refused input, and how the key
 * setting changes the result.
 */
#include "fsutil/scramble.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/sandbox.h"
#include "fsutil/file_op.h"
#include "fsutil/key_value_file.h"

namespace {

using testing_util::RandomBytes;
using testing_util::SandboxRoot;

class ScrambleTest : public ::testing::Test {
 protected:
  void SetKey(const std::string& value) {
    const std::string folder = root.Path("/var/packages/Tessarine/etc");
    ASSERT_EQ(0, FSMKDir(folder, true));
    ASSERT_EQ(0, KeyValueFileSet(folder + "/utility.conf", "scramble_key", value));
  }
  SandboxRoot root;
};

TEST_F(ScrambleTest, RoundTripsEveryLengthUpToTheLimit) {
  // Lengths on both sides of the 3-byte Base64 groups and the 8-byte cipher block, plus the limit
  // itself.
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{8}, size_t{9}, size_t{100}, kMaxScrambleInput}) {
    SCOPED_TRACE(n);
    const std::string plain = RandomBytes(n, static_cast<unsigned>(n));
    std::string scrambled;
    ASSERT_EQ(0, ScrambleString(plain, &scrambled));
    EXPECT_EQ((n + 2) / 3 * 4, scrambled.size());
    EXPECT_EQ(std::string::npos,
              scrambled.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
    // The trailing "=" count is 3 - n % 3, or 0 when n is a multiple of 3. For example, n = 7
    // gives 12 characters ending in "==".
    EXPECT_EQ(n % 3 == 0 ? 0u : 3 - n % 3, scrambled.size() - scrambled.find_last_not_of('=') - 1);
    EXPECT_NE(plain.substr(0, 8), scrambled.substr(0, 8));
    std::string back;
    ASSERT_EQ(0, UnscrambleString(scrambled, &back));
    EXPECT_EQ(plain, back);
  }
}

TEST_F(ScrambleTest, EmptyInputGivesEmptyOutput) {
  std::string out = "x";
  ASSERT_EQ(0, ScrambleString("", &out));
  EXPECT_EQ("", out);
  out = "x";
  ASSERT_EQ(0, UnscrambleString("", &out));
  EXPECT_EQ("", out);
}

TEST_F(ScrambleTest, RefusesWhatCannotRoundTrip) {
  std::string out = "unchanged";
  EXPECT_EQ(-1, ScrambleString(std::string(kMaxScrambleInput + 1, 'a'), &out));
  // Each string fails a different DecodeBase64 check: length for "abc" and "abcd\n", a middle "=",
  // three "=", and a character outside the alphabet.
  const char* bad[] = {"abc", "ab=c", "a===", "ab!d", "abcd\n"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(-1, UnscrambleString(text, &out));
  }
  // A refused call leaves the output as it was.
  EXPECT_EQ("unchanged", out);
}

TEST_F(ScrambleTest, TheKeyComesFromTheSetting) {
  const std::string plain = "a password of some length";
  std::string by_default, by_a, by_b, back;
  // No setting has been written yet, so this result uses the built-in key.
  ASSERT_EQ(0, ScrambleString(plain, &by_default));
  SetKey("00112233");
  ASSERT_EQ(0, ScrambleString(plain, &by_a));
  SetKey("0011223A");
  ASSERT_EQ(0, ScrambleString(plain, &by_b));
  EXPECT_NE(by_default, by_a);
  EXPECT_NE(by_a, by_b);
  ASSERT_EQ(0, UnscrambleString(by_b, &back));
  EXPECT_EQ(plain, back);
  // Text scrambled under one key and read back under another yields something other than the plain
  // text.
  ASSERT_EQ(0, UnscrambleString(by_a, &back));
  EXPECT_NE(plain, back);

  // Too few digits, too many, a non-hex digit and an empty value must each fail both the key load
  // and scrambling.
  for (const char* key : {"001122", "0011223344", "0011223g", ""}) {
    SCOPED_TRACE(key);
    SetKey(key);
    EncChalleng k;
    EXPECT_EQ(-1, LoadEncChalleng(&k));
    EXPECT_EQ(-1, ScrambleString(plain, &back));
  }
  SetKey("a1B2c3D4");
  EncChalleng k;
  ASSERT_EQ(0, LoadEncChalleng(&k));
  EXPECT_EQ((EncChalleng{0xa1, 0xb2, 0xc3, 0xd4}), k);
}

}  // namespace
