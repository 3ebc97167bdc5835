/*
 * Checks that UTF-8 and UTF-16 round-trip exactly, that invalid input in either direction fails,
 * empties its target and logs the named warning, and that each normal form gives the expected
 * bytes, including for empty input.
 */
#include "common/ustring.h"

#include <gtest/gtest.h>

namespace {

TEST(UstringTest, Utf16RoundTrip) {
  // A two-byte and a four-byte UTF-8 sequence; the second becomes a surrogate pair in UTF-16.
  ustring s("caf\xC3\xA9 \xF0\x9F\x98\x80");
  std::u16string wide;
  ASSERT_EQ(0, s.ToUTF16(&wide));
  EXPECT_EQ(u"caf\u00e9 \U0001F600", wide);
  ustring back;
  ASSERT_EQ(0, back.AssignUTF16(wide));
  EXPECT_EQ(s, back);
}

TEST(UstringTest, InvalidInputEmptiesAndFails) {
  // The trailing 0xFF byte is never valid UTF-8.
  ustring bad("ab\xFF");
  std::u16string wide = u"keep";
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, bad.ToUTF16(&wide));
  EXPECT_TRUE(wide.empty());
  EXPECT_EQ(-1, bad.Normalize(ustring::NormalForm::kNFC));
  EXPECT_TRUE(bad.empty());
  ustring lone("x");
  // A high surrogate with no low surrogate after it has no UTF-8 form.
  const char16_t surrogate[] = {0xD800, 0};
  EXPECT_EQ(-1, lone.AssignUTF16(surrogate));
  EXPECT_TRUE(lone.empty());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Warning: u_strFromUTF8: error code "));
  EXPECT_NE(std::string::npos, err.find("Warning: u_strToUTF8: error code "));
  EXPECT_NE(std::string::npos, err.find(" at line "));
}

TEST(UstringTest, NormalFormsAsNamed) {
  const std::string composed = "\xC3\xA9";     // U+00E9
  const std::string decomposed = "e\xCC\x81";  // e + U+0301
  struct Case { std::string in; ustring::NormalForm form; std::string want; };
  const Case cases[] = {
      {decomposed, ustring::NormalForm::kNFC, composed},
      {composed, ustring::NormalForm::kNFD, decomposed},
      {"\xEF\xAC\x81", ustring::NormalForm::kNFKC, "fi"},  // the fi ligature
      {"\xEF\xAC\x81", ustring::NormalForm::kNFC, "\xEF\xAC\x81"},
      {"", ustring::NormalForm::kNFD, ""},
  };
  for (const Case& c : cases) {
    ustring s(c.in);
    ASSERT_EQ(0, s.Normalize(c.form));
    EXPECT_EQ(c.want, s);
  }
}

}  // namespace
