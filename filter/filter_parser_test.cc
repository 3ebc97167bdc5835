/*
 * Exercises the filter config parser on text in memory through ParseFilterText, and on files
 * written under a sandbox root through ParseFilterConfig and LoadFilterConfig. Most tests go
 * through the Parse helper, which pairs the shipped vesk_filter_schema with silenced output and
 * returns both the result code and the FilterParseOutcome. Error codes and line numbers can then
 * be checked without capturing streams. Some tests copy the schema and change names or kinds to
 * reach the name limits and the internal error. The fixture tests capture stdout and stderr to
 * check where warnings and errors are printed.
 */
#include "filter/filter_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/sandbox.h"

namespace filter {
namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;
using namespace std::string_literals;

// Null streams silence both the unknown-key warnings and the error line, so tests that only
// inspect the outcome print nothing.
constexpr FilterParseOptions kSilent{nullptr, nullptr};

// Copies the first count entries of a StringSet in stored order, so a whole list compares with one
// EXPECT_EQ.
std::vector<std::string> Items(const StringSet& set) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < set.count; ++i) out.emplace_back(set.at(i));
  return out;
}

struct Parsed {
  int result;
  FilterParseOutcome outcome;
};

// Parses with the shipped schema and no output. The outcome starts value-initialised and is filled
// in by the parser through the pointer.
Parsed Parse(std::string_view text, FilterConfig& config) {
  Parsed p{};
  p.result = ParseFilterText(text, vesk_filter_schema, config, kSilent, &p.outcome);
  return p;
}

// Each case starts from a fresh config and expects kParseFailed with the given code and the
// 1-based line where parsing stopped. The section header counts as a line.
TEST(FilterParserTest, EachSyntaxErrorHasItsCodeAndLine) {
  struct Case { const char* name; std::string text; int error; int line; };
  // One character past kMaxNameLength, so a section or key name of this length trips the too-long
  // codes.
  const std::string s33(33, 'S');
  const std::string k33(33, 'k');
  const Case cases[] = {
      {"key before any section", "black_name = \"a\"\n", kLineNotExpected, 1},
      {"section without ]", "[Common\n", kSectionMissingRightBracket, 1},
      {"section ended by comment", "[Common#x]\n", kSectionMissingRightBracket, 1},
      {"section ended by text end", "[Common", kSectionMissingRightBracket, 1},
      {"section without ] before CRLF", "[Common\r\n", kSectionMissingRightBracket, 1},
      {"empty section", "[]\n", kSectionMissingSection, 1},
      {"blank inside section", "[ Common]\n", kSectionIllegalCharacter, 1},
      {"dot inside section", "[Com.mon]\n", kSectionIllegalCharacter, 1},
      {"33-character section", "[" + s33 + "]\n", kSectionTooLong, 1},
      {"unknown section", "[Other]\n", kSectionUndefinedSection, 1},
      {"lower-case section", "[common]\n", kSectionUndefinedSection, 1},
      {"text after section", "[Common] x\n", kLineNotEnded, 1},
      {"key line of punctuation", "[Common]\n= \"a\"\n", kKeyMissingKey, 2},
      {"key without =", "[Common]\nblack_name \"a\"\n", kKeyIllegalCharacter, 2},
      {"key with blank inside", "[Common]\nblack name = \"a\"\n", kKeyIllegalCharacter, 2},
      {"key at end of text", "[Common]\nblack_name", kKeyIllegalCharacter, 2},
      {"33-character key", "[Common]\n" + k33 + " = 1\n", kKeyTooLong, 2},
      {"number .5", "[File]\nmax_size = .5\n", kValueNumericMissingIntegerPart, 2},
      {"number -.5", "[File]\nmax_size = -.5\n", kValueNumericMissingIntegerPart, 2},
      {"number 1.", "[File]\nmax_size = 1.\n", kValueNumericMissingFractionalPart, 2},
      {"no number", "[File]\nmax_size =\n", kValueNumericMissingValue, 2},
      {"sign alone", "[File]\nmax_size = +\n", kValueNumericMissingValue, 2},
      {"quoted number", "[File]\nmax_size = \"5\"\n", kValueNumericMissingValue, 2},
      {"number 007", "[File]\nmax_size = 007\n", kValueNumericIllegalSyntax, 2},
      {"number 12k", "[File]\nmax_size = 12k\n", kValueNumericIllegalSyntax, 2},
      {"hex number", "[File]\nmax_size = 0x10\n", kValueNumericIllegalSyntax, 2},
      {"two numbers", "[File]\nmax_size = 5 6\n", kLineNotEnded, 2},
      {"4096-character number", "[File]\nmax_size = 1" + std::string(4095, '0') + "\n", kValueTooLong, 2},
      {"unquoted string", "[File]\nblack_char = a\n", kValueStringMissingLeftQuote, 2},
      {"unquoted set", "[File]\nblack_name = a\n", kValueStringMissingLeftQuote, 2},
      {"empty set value", "[File]\nblack_name =\n", kValueStringMissingLeftQuote, 2},
      {"doubled comma", "[File]\nblack_name = \"a\",, \"b\"\n", kValueStringMissingLeftQuote, 2},
      {"quote open at line end", "[File]\nblack_name = \"a\n\"\n", kValueStringMissingRightQuote, 2},
      {"quote open at text end", "[File]\nblack_name = \"a", kValueStringMissingRightQuote, 2},
      {"backslash at text end", "[File]\nblack_name = \"a\\", kValueStringMissingRightQuote, 2},
      {"tab inside quotes", "[File]\nblack_name = \"a\tb\"\n", kValueStringIllegalCharacter, 2},
      {"DEL inside quotes", "[File]\nblack_name = \"a\x7f\"\n", kValueStringIllegalCharacter, 2},
      {"unknown escape", "[File]\nblack_name = \"\\q\"\n", kValueStringIllegalCharacter, 2},
      {"one hex digit", "[File]\nblack_name = \"\\x4g\"\n", kValueStringIllegalCharacter, 2},
      {"two octal digits", "[File]\nblack_name = \"\\12\"\n", kValueStringIllegalCharacter, 2},
      {"octal first digit 4", "[File]\nblack_name = \"\\400\"\n", kValueStringIllegalCharacter, 2},
      {"octal NUL", "[File]\nblack_name = \"a\\000\"\n", kValueStringIllegalCharacter, 2},
      {"hex NUL", "[File]\nblack_name = \"\\x00b\"\n", kValueStringIllegalCharacter, 2},
      {"empty string", "[File]\nblack_char = \"\"\n", kValueStringEmpty, 2},
      {"empty set item", "[File]\nblack_name = \"a\", \"\"\n", kValueStringEmpty, 2},
      {"missing separator", "[File]\nblack_name = \"a\" \"b\"\n", kValueSetMissingSeparater, 2},
      {"4097-byte value", "[File]\nblack_name = \"" + std::string(4097, 'v') + "\"\n", kValueTooLong, 2},
      {"two strings", "[File]\nblack_char = \"a\", \"b\"\n", kLineNotEnded, 2},
      {"continuation not quoted", "[File]\nblack_name = \"a\",\nmax_size = 1\n", kLineNotExpected, 3},
      {"continuation is a section", "[File]\nblack_name = \"a\",\n# c\n\n[EA]\n", kLineNotExpected, 5},
      {"unknown key continued by no value", "[File]\nnope = \"a\",\nmax_size = 1\n", kLineNotExpected, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterConfig config;
    Parsed p = Parse(c.text, config);
    EXPECT_EQ(kParseFailed, p.result);
    EXPECT_EQ(c.error, p.outcome.error);
    EXPECT_EQ(c.line, p.outcome.line);
  }
}

// Covers the accepted forms in one text: blanks and a trailing comment around a section, no blanks
// around '=', a '+' sign, CRLF endings, a tab before a line end, and a list left open by a
// trailing comma that resumes after comment and blank lines.
TEST(FilterParserTest, WellFormedValues) {
  const char* text =
      "# a comment\n"
      "\n"
      "   [Version]   # trailing comment\n"
      "major = 1\n"
      "minor=+2\n"
      "[Common]\r\n"
      "black_char = \"<>\"\r\n"
      "black_name = \"a\", \"b\",\r\n"
      "   # comments and blank lines keep the list open\n"
      "\r\n"
      "   \"c\"  ,\"d\"# done\n"
      "max_length = 1.5\n"
      "max_path = -0.25\n"
      "black_dir_prefix = \"/x\"\n"
      "black_path_prefix_selective_sync = \"/y\"\n"
      "black_dir_prefix = \"/z\"\n"
      "[File]\n"
      "black_char = \"first\"\n"
      "black_char = \"second\"\n"
      "black_ext_selective_sync = \"tmp\"\n"
      "black_ext = \"bak\"\n"
      "black_name_selective_sync = \"n\"\n"
      "max_size = 7\n"
      "max_size_selective_sync = 9\t\n"
      "[EA]\n"
      "black_ea_name = \"com.apple.quarantine\"\n";
  FilterConfig config;
  Parsed p = Parse(text, config);
  // On failure, prints the error's name and the line where parsing stopped.
  ASSERT_EQ(kParsed, p.result) << FilterParseErrorName(p.outcome.error) << " at " << p.outcome.line;
  EXPECT_EQ(1, config.version.major);
  EXPECT_EQ(2, config.version.minor);
  EXPECT_STREQ("<>", config.common.black_char);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Items(config.common.black_name));
  // Fractional numbers are truncated toward zero into integer fields: 1.5 gives 1 and -0.25 gives
  // 0.
  EXPECT_EQ(1u, config.common.max_length);
  EXPECT_EQ(0u, config.common.max_path);
  // black_path_prefix_selective_sync shares the field of black_dir_prefix, so its "/y" lands
  // between "/x" and "/z" in file order.
  EXPECT_EQ((std::vector<std::string>{"/x", "/y", "/z"}), Items(config.common.black_dir_prefix));
  // A string key given twice keeps the later value, while set keys collect every item.
  EXPECT_STREQ("second", config.file.black_char);
  EXPECT_EQ((std::vector<std::string>{"tmp", "bak"}), Items(config.file.black_ext));
  EXPECT_EQ((std::vector<std::string>{"n"}), Items(config.file.black_name));
  // max_size_selective_sync fills the same field as max_size and comes later, so 9 replaces 7.
  EXPECT_EQ(9u, config.file.max_size);
  EXPECT_EQ((std::vector<std::string>{"com.apple.quarantine"}), Items(config.ea.black_ea_name));
}

// Numbers outside the range of the target field are clamped, not rejected. For major, an int32,
// 2147483648 becomes INT32_MAX. For max_size the cases expect a clamp to the int64 range read back
// as uint64: -1 reads as UINT64_MAX, and a very large negative clamps to INT64_MIN, which reads as
// 1 << 63.
TEST(FilterParserTest, NumbersAreClampedToTheFieldType) {
  struct Case { const char* text; int32_t major; uint64_t max_size; };
  const Case cases[] = {
      {"major = 0\n", 0, 0},
      {"major = -7\n", -7, 0},
      {"major = 2147483647\n", INT32_MAX, 0},
      {"major = 2147483648\n", INT32_MAX, 0},
      {"major = -2147483649\n", INT32_MIN, 0},
      {"major = 99999999999999999999999\n", INT32_MAX, 0},
      {"max_size = 9223372036854775807\n", 0, 9223372036854775807ULL},
      {"max_size = 9223372036854775808\n", 0, 9223372036854775807ULL},
      {"max_size = 18446744073709551615\n", 0, 9223372036854775807ULL},
      {"max_size = -1\n", 0, UINT64_MAX},
      {"max_size = -99999999999999999999\n", 0, 1ULL << 63},
      {"max_size = 3.99\n", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Keys of the Version section need its header, and every other case goes under [File]. The
    // field a case does not set stays 0.
    std::string text = std::string_view(c.text).starts_with("major") ? std::string("[Version]\n") + c.text : std::string("[File]\n") + c.text;
    FilterConfig config;
    ASSERT_EQ(kParsed, Parse(text, config).result);
    EXPECT_EQ(c.major, config.version.major);
    EXPECT_EQ(c.max_size, config.file.max_size);
  }
}

// Each case decodes one quoted value into the EA list. Hex escapes take exactly two digits, so
// "\x41F" gives 'A' then 'F'. Octal escapes take exactly three digits, so "\0101" gives byte 8
// then '1'. Bytes above 0x7f pass through unchanged, and '#' and ',' inside quotes are plain text.
TEST(FilterParserTest, EscapesDecode) {
  struct Case { const char* quoted; std::string value; };
  const Case cases[] = {
      {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {R"("\'\"\\\?")", "'\"\\?"},
      {R"("\x40\x4A\x4a")", "@JJ"},
      {R"("\x41F")", "AF"},
      {R"("\101\377")", "A\xff"},
      {R"("\0101")", "\b1"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {R"("# not a comment")", "# not a comment"},
      {R"("a,b")", "a,b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    FilterConfig config;
    ASSERT_EQ(kParsed, Parse(std::string("[EA]\nblack_ea_name = ") + c.quoted + "\n", config).result);
    ASSERT_EQ(1u, config.ea.black_ea_name.count);
    EXPECT_EQ(c.value, config.ea.black_ea_name.at(0));
  }
}

// Only the name pointers of sections[4] and its first key change; their offsets stay, so the value
// still lands in config.ea.black_ea_name. The schema copy points into the local strings and must
// not outlive them.
TEST(FilterParserTest, ThirtyTwoCharacterNamesAreTheLimit) {
  // The parser takes any schema; these names are exactly at the limit.
  FilterSchema schema = vesk_filter_schema;
  const std::string section(32, 'S');
  const std::string key(32, 'k');
  schema.sections[4].name = section.c_str();
  schema.sections[4].keys[0].name = key.c_str();
  FilterConfig config;
  FilterParseOutcome outcome;
  ASSERT_EQ(kParsed, ParseFilterText("[" + section + "]\n" + key + " = \"x\"\n", schema, config, kSilent, &outcome));
  EXPECT_EQ((std::vector<std::string>{"x"}), Items(config.ea.black_ea_name));
  // Reuses the same config: a 33-character section name fails as kSectionTooLong before any value
  // is stored.
  ASSERT_EQ(kParseFailed, ParseFilterText("[" + section + "S]\n", schema, config, kSilent, &outcome));
  EXPECT_EQ(kSectionTooLong, outcome.error);
}

// Kind 7 matches no known kind, so storing the first Version key fails with kInternalError instead
// of a syntax code.
TEST(FilterParserTest, SchemaKeyOfUnknownKindIsAnInternalError) {
  FilterSchema schema = vesk_filter_schema;
  schema.sections[0].keys[0].kind = 7;
  FilterConfig config;
  FilterParseOutcome outcome;
  EXPECT_EQ(kParseFailed, ParseFilterText("[Version]\nmajor = 1\n", schema, config, kSilent, &outcome));
  EXPECT_EQ(kInternalError, outcome.error);
}

// A freed record cannot take set items: adding "a" fails with kInternalError, which is why the
// parser needs an initialised config.
TEST(FilterParserTest, FreedRecordTakesNoItems) {
  FilterConfig config;
  config.Free();
  Parsed p = Parse("[File]\nblack_name = \"a\"\n", config);
  EXPECT_EQ(kInternalError, p.outcome.error);
}

// Parsing stops at the first error without undoing earlier work. "a" and "b" were stored before
// the missing separator, and the max_size line after it is never read.
TEST(FilterParserTest, ValuesBeforeAnErrorStay) {
  FilterConfig config;
  Parsed p = Parse("[File]\nblack_name = \"a\", \"b\" \"c\"\nmax_size = 5\n", config);
  EXPECT_EQ(kValueSetMissingSeparater, p.outcome.error);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), Items(config.file.black_name));
  EXPECT_EQ(0u, config.file.max_size);
}

// Two parses go into one record. Set items accumulate across the calls, while string and number
// fields take the later value.
TEST(FilterParserTest, LoadingAddsToWhatIsThere) {
  FilterConfig config;
  ASSERT_EQ(kParsed, Parse("[File]\nblack_name = \"a\"\nblack_char = \"x\"\nmax_size = 1\n", config).result);
  ASSERT_EQ(kParsed, Parse("[File]\nblack_name = \"b\"\nblack_char = \"y\"\nmax_size = 2\n", config).result);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), Items(config.file.black_name));
  EXPECT_STREQ("y", config.file.black_char);
  EXPECT_EQ(2u, config.file.max_size);
}

TEST(FilterParserTest, LongLinesAreReadInPiecesThatCountAsLines) {
  // 10297 characters fill one read; the rest of the physical line is the next.
  std::string fits = "[File]\nblack_name = \"" + std::string(4000, 'a') + "\", \"" + std::string(4000, 'b') + "\", \"";
  // Sizes the last item so that the second line, measured after the 7-character "[File]\n", totals
  // 10297 characters once the closing quote and newline are appended.
  fits += std::string(10296 - (fits.size() - 7) - 1, 'c') + "\"\n";
  ASSERT_EQ(10297u, fits.size() - 7);
  FilterConfig config;
  Parsed p = Parse(fits, config);
  EXPECT_EQ(kParsed, p.result) << FilterParseErrorName(p.outcome.error);
  EXPECT_EQ(3u, config.file.black_name.count);

  std::string split = "[File]\n# " + std::string(10297, '#') + "\nblack_name = \"a";
  FilterConfig other;
  p = Parse(split, other);
  EXPECT_EQ(kValueStringMissingRightQuote, p.outcome.error);
  EXPECT_EQ(4, p.outcome.line);  // the comment took two reads
}

TEST(FilterParserTest, TextStopsAtANulByteOfTheLine) {
  FilterConfig config;
  // The s suffix keeps the embedded NUL in the string. Reading stops at that NUL for this line
  // only: " junk" is ignored, and the next line still sets max_size.
  Parsed p = Parse("[File]\nblack_name = \"a\"\0 junk\nmax_size = 3\n"s, config);
  EXPECT_EQ(kParsed, p.result);
  EXPECT_EQ(3u, config.file.max_size);
}

// Names are indexed by the negated code, 0 to 26. Codes 1 and -27 fall outside that range and give
// "Unknown error".
TEST(FilterParserTest, ErrorNamesCoverEveryCode) {
  const char* names[] = {
      "NO_ERROR", "SECTION_MISSING_LEFT_BRACKET", "SECTION_MISSING_RIGHT_BRACKET", "SECTION_MISSING_SECTION",
      "SECTION_ILLEGAL_CHARACTER", "SECTION_TOO_LONG", "SECTION_UNDEFINED_SECTION", "KEY_MISSING_KEY",
      "KEY_ILLEGAL_CHARACTER", "KEY_TOO_LONG", "KEY_UNDEFINED_KEY", "VALUE_NUMERIC_MISSING_INTEGER_PART",
      "VALUE_NUMERIC_MISSING_FRACTIONAL_PART", "VALUE_NUMERIC_MISSING_VALUE", "VALUE_NUMERIC_ILLEGAL_SYNTAX",
      "VALUE_STRING_MISSING_LEFT_QUOTE", "VALUE_STRING_MISSING_RIGHT_QUOTE", "VALUE_STRING_ESCAPE_ILLEGAL_SEQUENCE",
      "VALUE_STRING_ESCAPE_ILLEGAL_HEX_VALUE", "VALUE_STRING_ESCAPE_ILLEGAL_OCT_VALUE",
      "VALUE_STRING_ILLEGAL_CHARACTER", "VALUE_STRING_EMPTY", "VALUE_SET_MISSING_SEPARATER", "VALUE_TOO_LONG",
      "LINE_NOT_ENDED", "LINE_NOT_EXPECTED", "INTERNAL_ERROR",
  };
  for (int i = 0; i <= 26; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(names[i], FilterParseErrorName(-i));
  }
  EXPECT_STREQ("Unknown error", FilterParseErrorName(1));
  EXPECT_STREQ("Unknown error", FilterParseErrorName(-27));
}

// Checks the shipped table against the order and key counts in filter_schema.cc. The tests above
// rely on sections[0] being Version and sections[4] being EA.
TEST(FilterParserTest, SchemaTableHoldsTheSectionsAndKeys) {
  const FilterSchema& s = vesk_filter_schema;
  EXPECT_EQ(1u, s.header_major);
  EXPECT_EQ(0u, s.header_minor);
  ASSERT_EQ(5u, s.section_count);
  const char* sections[] = {"Version", "Common", "File", "Directory", "EA"};
  const uint32_t key_counts[] = {2, 8, 10, 4, 1};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(sections[i]);
    EXPECT_STREQ(sections[i], s.sections[i].name);
    EXPECT_EQ(key_counts[i], s.sections[i].key_count);
  }
}

// Each Write overwrites the same file under the sandbox root, so a case sees only its own text.
class FilterLoadTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::string path = root.Path("filter.conf");
    WriteFile(path, text);
    return path;
  }
  SandboxRoot root;
};

// LoadFilterConfig accepts a clean parse whatever the version, including a file with no Version
// section. With unknown keys it accepts 1.1 and 1.5 but rejects 1.0, 2.1 and a file with no
// version. The value of an unknown key is not checked, so "?" still parses.
TEST_F(FilterLoadTest, UnknownKeysAreAcceptedOnlyFromVersionOnePointOne) {
  struct Case { const char* name; const char* text; int parse; int load; };
  const Case cases[] = {
      {"no version, known keys", "[File]\nmax_size = 5\n", kParsed, 0},
      {"version 0.0, known keys", "[Version]\nmajor = 0\n[File]\nmax_size = 5\n", kParsed, 0},
      {"1.0 with unknown key", "[Version]\nmajor = 1\nminor = 0\n[Common]\nnew_key = 1\n", kParsedWithUnknownKeys, -1},
      {"1.1 with unknown key", "[Version]\nmajor = 1\nminor = 1\n[Common]\nnew_key = 1\n", kParsedWithUnknownKeys, 0},
      {"1.5 with unknown key", "[Version]\nmajor = 1\nminor = 5\n[Common]\nnew_key = ?\n", kParsedWithUnknownKeys, 0},
      {"2.1 with unknown key", "[Version]\nmajor = 2\nminor = 1\n[Common]\nnew_key = 1\n", kParsedWithUnknownKeys, -1},
      {"no version, unknown key", "[Common]\nnew_key = 1\n", kParsedWithUnknownKeys, -1},
      {"syntax error", "[Version]\nmajor = 1\nminor = 1\n[Bad\n", kParseFailed, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(c.text);
    FilterConfig config;
    // -9 is not a result code, so the check below shows that LoadFilterConfig wrote parse_result.
    int parse = -9;
    // Capturing keeps the warning and error lines out of the test log; their text is checked in
    // the tests below.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.load, LoadFilterConfig(config, path.c_str(), &parse));
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.parse, parse);
    // A rejected record is freed: its set capacity drops to 0, and the version parsed from the
    // file is cleared.
    if (c.load != 0) {
      EXPECT_EQ(0u, config.file.black_name.capacity);  // freed
      EXPECT_EQ(0, config.version.major);
    }
  }
}

// A newer file may hold a list key this version does not know, continued
// over several lines: its continuation lines are skipped with it, and the
// keys after it still load.
TEST_F(FilterLoadTest, UnknownListKeysSpanningLinesAreSkippedWhole) {
  const std::string head = "[Version]\nmajor = 1\nminor = 1\n[Common]\n";
  const std::string tail = "black_name = \"after\"\n";
  struct Case { const char* name; std::string body; int parse; int error_line; };
  const Case cases[] = {
      {"two lines", "new_list = \"a\", \"b\",\n  \"c\"\n", kParsedWithUnknownKeys, 0},
      {"three lines with comments between", "new_list = \"a\", # first\n\n# note\n\"b\",\r\n\"c\" # end\n",
       kParsedWithUnknownKeys, 0},
      {"comma and hash inside quotes", "new_list = \"a,\", \"#\", \"\\\",\"\n", kParsedWithUnknownKeys, 0},
      {"quoted comma at the end", "new_list = \"a\", \",\"\n", kParsedWithUnknownKeys, 0},
      {"continuation that is not a value", "new_list = \"a\",\nblack_prefix = \"p\"\n", kParseFailed, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(head + c.body + tail);
    FilterConfig config;
    FilterParseOutcome outcome;
    EXPECT_EQ(c.parse, ParseFilterConfig(path.c_str(), vesk_filter_schema, config, {nullptr, nullptr}, &outcome));
    if (c.parse == kParseFailed) {
      EXPECT_EQ(kLineNotExpected, outcome.error);
      EXPECT_EQ(c.error_line, outcome.line);
      continue;
    }
    // The unknown list counts once however many lines it spans, and the black_name after it still
    // loads.
    EXPECT_EQ(1, outcome.unknown_keys);
    ASSERT_EQ(1u, config.common.black_name.count);
    EXPECT_EQ("after", config.common.black_name.at(0));
    FilterConfig loaded;
    // With default options LoadFilterConfig prints warnings to stdout, naming the skipped key
    // once.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, LoadFilterConfig(loaded, path.c_str()));
    EXPECT_EQ("warning: unknown key (new_list)\n", testing::internal::GetCapturedStdout());
  }
}

TEST_F(FilterLoadTest, MessagesGoToTheirStreams) {
  std::string path = Write("[Version]\nmajor = 1\nminor = 1\n[Common]\nbrand_new = 1\n[File]\nmax_size = 1.\n");
  FilterConfig config;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(kParseFailed, ParseFilterConfig(path.c_str(), vesk_filter_schema, config));
  EXPECT_EQ("warning: unknown key (brand_new)\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ("parser: VALUE_NUMERIC_MISSING_FRACTIONAL_PART at line 7\n", testing::internal::GetCapturedStderr());
}

// An unreadable file gives kParseFailed without any error line, unlike a syntax error.
TEST_F(FilterLoadTest, MissingFileFailsSilently) {
  FilterConfig config;
  testing::internal::CaptureStderr();
  int parse = -9;
  EXPECT_EQ(-1, LoadFilterConfig(config, root.Path("absent.conf").c_str(), &parse));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(kParseFailed, parse);
}

}  // namespace
}  // namespace filter
