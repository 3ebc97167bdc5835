/*
 * Checks that the writer's text reads back through the parser into an equal FilterConfig. Fixed
 * expected texts pin the key order, the escapes, the five-per-line lists and the layout of an
 * empty record. Refusal cases check that a value too long to read back whole gives -1 and leaves
 * the output string or the saved file as it was. A seeded RecordGenerator builds random records
 * whose values stay quotable, and two loops pass them through format, reparse and compare, and
 * through CopyFrom. Every reparse goes through Reparse with the shared schema table.
 */
#include "filter/filter_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "common/testing/sandbox.h"
#include "filter/filter_edit.h"
#include "filter/filter_parser.h"
#include "filter/testing/filter_text.h"

namespace filter {
namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;

constexpr FilterParseOptions kSilent{nullptr, nullptr};

// Parses with the schema exported for the whole package, so the test reads the same keys as any
// program. The result is compared with kParsed, and `outcome`, when given, supplies the error name
// and line for failure messages.
int Reparse(const std::string& text, FilterConfig& out, FilterParseOutcome* outcome = nullptr) {
  return ParseFilterText(text, vesk_filter_schema, out, kSilent, outcome);
}

// A failed Append ends only this helper; the calling test keeps running but is marked as failed.
void Fill(StringSet& set, std::initializer_list<const char*> items) {
  for (const char* item : items) ASSERT_EQ(0, set.Append(item));
}

// Both version numbers and the limits are written even when zero, while empty strings and lists
// are left out, so each section keeps only its header and limits, and every section ends with a
// blank line.
TEST(FilterWriterTest, EmptyRecordText) {
  FilterConfig config;
  EXPECT_EQ(
      "[Version]\nmajor = 0\nminor = 0\n\n"
      "[Common]\nmax_length = 0\nmax_path = 0\n\n"
      "[File]\nmax_size = 0\n\n"
      "[Directory]\n\n"
      "[EA]\n\n",
      FilterText(config));
}

// Fields are filled in a different order from the expected text, so the writer's own fixed order
// decides the layout; the "@" prefix also shows the escape \x40.
TEST(FilterWriterTest, KeysInWriterOrder) {
  FilterConfig c;
  c.version = {1, 1};
  ASSERT_EQ(0, ReplaceString(&c.common.black_char, "<>"));
  Fill(c.common.black_name, {"n"});
  Fill(c.common.black_prefix, {"p"});
  Fill(c.common.black_suffix, {"s"});
  Fill(c.common.black_dir_prefix, {"/d"});
  c.common.max_length = 255;
  c.common.max_path = 4096;
  ASSERT_EQ(0, ReplaceString(&c.file.black_char, "?"));
  Fill(c.file.black_prefix, {"~"});
  Fill(c.file.black_suffix, {".part"});
  Fill(c.file.black_glob, {"*.tmp"});
  Fill(c.file.black_ext, {"bak"});
  Fill(c.file.black_name, {"Thumbs.db"});
  c.file.max_size = 100;
  ASSERT_EQ(0, ReplaceString(&c.directory.black_char, ":"));
  Fill(c.directory.black_name, {"#recycle"});
  Fill(c.directory.black_prefix, {"@"});
  Fill(c.directory.black_suffix, {"~"});
  Fill(c.ea.black_ea_name, {"user.x"});
  EXPECT_EQ(
      "[Version]\nmajor = 1\nminor = 1\n\n"
      "[Common]\nblack_char = \"<>\"\nblack_prefix = \"p\"\nblack_suffix = \"s\"\nblack_dir_prefix = \"/d\"\n"
      "black_name = \"n\"\nmax_length = 255\nmax_path = 4096\n\n"
      "[File]\nblack_char = \"?\"\nblack_ext = \"bak\"\nblack_name = \"Thumbs.db\"\nblack_prefix = \"~\"\n"
      "black_suffix = \".part\"\nblack_glob = \"*.tmp\"\nmax_size = 100\n\n"
      "[Directory]\nblack_char = \":\"\nblack_name = \"#recycle\"\nblack_prefix = \"\\x40\"\nblack_suffix = \"~\"\n\n"
      "[EA]\nblack_ea_name = \"user.x\"\n\n",
      FilterText(c));
}

// Each value must quote exactly as listed and, placed in a one-line [EA] record, read back as the
// same bytes. "@", "$", "`" and bytes outside 0x20..0x7e become \x escapes in lower-case hex, the
// four named controls keep their short escapes, and "'", "?", "#" and "," pass through.
TEST(FilterWriterTest, ValuesAreEscaped) {
  struct Case { std::string value; const char* quoted; };
  const Case cases[] = {
      {"plain text ~!", "\"plain text ~!\""},
      {"a@b", "\"a\\x40b\""},
      {"$HOME", "\"\\x24HOME\""},
      {"`x`", "\"\\x60x\\x60\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\t\n\v\f", "\"\\t\\n\\v\\f\""},
      {"\r\a\b\x1b\x7f", "\"\\x0d\\x07\\x08\\x1b\\x7f\""},
      {"caf\xc3\xa9", "\"caf\\xc3\\xa9\""},
      {"'?#,", "\"'?#,\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(c.quoted, QuoteFilterValue(c.value));
    FilterConfig read;
    ASSERT_EQ(kParsed, Reparse(std::string("[EA]\nblack_ea_name = ") + c.quoted + "\n", read));
    EXPECT_EQ(c.value, read.ea.black_ea_name.at(0));
  }
}

// A value is written whole or not at all: whatever is written reads back
// as it was, and what the parser could not read back is refused.
TEST(FilterWriterTest, LongValuesAreWrittenWholeOrRefused) {
  struct Case {
    const char* name;
    std::string first;   // black_name items
    std::string second;
    std::string chars;   // File black_char
    bool writable;
  };
  // Worked sizes: each "@" or "\x01" escapes to four characters, so 1100 "@" quote to 4402
  // characters and 2600 of either quote to 10402. That is refused as too long for one line, even
  // though 2600 bytes is under the length limit. 4097 plain bytes are refused before any escaping.
  // The 2570 "@" item quotes to 10282 characters and must still be written.
  const Case cases[] = {
      {"1100 at signs escape to 4400 characters", std::string(1100, '@'), "", "", true},
      {"the longest value", std::string(4096, 'a'), "", "", true},
      {"one byte longer", std::string(4097, 'a'), "", "", false},
      {"second item on a line of its own", "x", std::string(2570, '@'), "", true},
      {"first item too long once escaped", std::string(2600, '@'), "", "", false},
      {"later item too long once escaped", "x", std::string(2600, '\x01'), "", false},
      {"character set too long once escaped", "", "", std::string(2600, '\x01'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterConfig config;
    // Empty entries are skipped so that each case holds only the items it names.
    for (const std::string& item : {c.first, c.second}) {
      if (!item.empty()) {
        ASSERT_EQ(0, config.file.black_name.Append(item));
      }
    }
    if (!c.chars.empty()) {
      ASSERT_EQ(0, ReplaceString(&config.file.black_char, c.chars.c_str()));
    }
    // Starts with a marker so that a refused record can be shown to leave the output untouched.
    std::string text = "unchanged";
    std::string problem;
    const int rc = FormatFilterConfig(config, &text, &problem);
    // A refusal names the key and section; only the character-set case fills chars, so only that
    // case expects black_char.
    if (!c.writable) {
      EXPECT_EQ(-1, rc);
      EXPECT_EQ("unchanged", text);
      EXPECT_NE(std::string::npos, problem.find(c.chars.empty() ? "black_name in [File]" : "black_char in [File]"))
          << problem;
      continue;
    }
    ASSERT_EQ(0, rc) << problem;
    FilterConfig read;
    FilterParseOutcome outcome;
    // Accepted text must reparse into a record equal to the one written, which shows that no value
    // was cut.
    ASSERT_EQ(kParsed, Reparse(text, read, &outcome)) << FilterParseErrorName(outcome.error) << " " << outcome.line;
    EXPECT_TRUE(read == config);
  }
}

TEST(FilterSaveTest, RefusedRecordLeavesTheFileUntouched) {
  SandboxRoot root;
  const std::string path = root.Path("saved.conf");
  testing_util::WriteFile(path, "[File]\nblack_ext = \"tmp\"\n");
  FilterConfig config;
  // 3000 "@" bytes pass the length limit but quote to 12002 characters, more than one line holds.
  // Formatting therefore fails before the file is opened, and its old contents stay.
  ASSERT_EQ(0, config.common.black_prefix.Append(std::string(3000, '@')));
  EXPECT_EQ(-1, SaveFilterConfig(config, path.c_str()));
  EXPECT_EQ("[File]\nblack_ext = \"tmp\"\n", ReadFile(path));
}

TEST(FilterWriterTest, FiveItemsPerLine) {
  struct Case { int items; const char* text; };
  // With five items, the break after the fifth item is followed by the closing newline, which
  // leaves an empty line. With seven, the fifth item keeps its ", " separator before the break,
  // and the next line starts with the sixth quoted item.
  const Case cases[] = {
      {1, "black_name = \"1\"\n"},
      {5, "black_name = \"1\", \"2\", \"3\", \"4\", \"5\"\n\n"},
      {7, "black_name = \"1\", \"2\", \"3\", \"4\", \"5\", \n\"6\", \"7\"\n"},
      {11, "black_name = \"1\", \"2\", \"3\", \"4\", \"5\", \n\"6\", \"7\", \"8\", \"9\", \"10\", \n\"11\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    FilterConfig config;
    for (int i = 1; i <= c.items; ++i) ASSERT_EQ(0, config.file.black_name.Append(std::to_string(i)));
    std::string text = FilterText(config);
    // Matching from the section header up to max_size pins the whole black_name block, including
    // any continuation lines.
    EXPECT_NE(std::string::npos, text.find(std::string("[File]\n") + c.text + "max_size")) << text;
    FilterConfig read;
    ASSERT_EQ(kParsed, Reparse(text, read));
    EXPECT_TRUE(read == config);
  }
}

TEST(FilterWriterTest, SecondNamesWriteBackAsThePlainKey) {
  FilterConfig config;
  // Keys ending in _selective_sync fill the same fields as the plain keys, so "/a" and "/b" join
  // one black_dir_prefix list in reading order; the writer writes only the plain names.
  ASSERT_EQ(kParsed, Reparse("[Common]\nblack_path_prefix_selective_sync = \"/a\"\nblack_dir_prefix = \"/b\"\n"
                             "[File]\nblack_ext_selective_sync = \"e\"\nblack_name_selective_sync = \"n\"\n"
                             "max_size_selective_sync = 12\n",
                             config));
  std::string text = FilterText(config);
  EXPECT_EQ(std::string::npos, text.find("selective_sync"));
  EXPECT_NE(std::string::npos, text.find("black_dir_prefix = \"/a\", \"/b\"\n"));
  EXPECT_NE(std::string::npos, text.find("black_ext = \"e\"\nblack_name = \"n\"\n"));
  EXPECT_NE(std::string::npos, text.find("max_size = 12\n"));
}

// Lines are broken before they outgrow one read of the parser, so that long
// lists read back.
TEST(FilterWriterTest, LongListsStayReadable) {
  FilterConfig config;
  // Seven 4000-byte names quote to 4002 characters each, and the 1000-byte control prefixes quote
  // to 4002 as well, so lines must break well before the five-item mark.
  for (char c = 'a'; c < 'a' + 7; ++c) ASSERT_EQ(0, config.common.black_name.Append(std::string(4000, c)));
  ASSERT_EQ(0, config.common.black_prefix.Append(std::string(1000, '\x01')));  // 4000 characters escaped
  ASSERT_EQ(0, config.common.black_prefix.Append(std::string(1000, '\x02')));
  ASSERT_EQ(0, config.common.black_prefix.Append(std::string(1000, '\x03')));
  std::string text = FilterText(config);
  std::istringstream lines(text);
  // getline drops the newline, so one is added back before comparing with kReadBufferSize - 1,
  // which is also kMaxLineBody plus the newline.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size() + 1, kReadBufferSize - 1);
  FilterConfig read;
  FilterParseOutcome outcome;
  ASSERT_EQ(kParsed, Reparse(text, read, &outcome)) << FilterParseErrorName(outcome.error) << " " << outcome.line;
  EXPECT_TRUE(read == config);
}

// The parser refuses "", so empty strings and items are left out rather
// than making the whole file unreadable.
TEST(FilterWriterTest, EmptyValuesAreLeftOut) {
  // An empty character set, an empty black_name item and an empty black_ext item are all left out:
  // black_char and black_name vanish, black_ext keeps only "tmp", and the reparse shows that no
  // empty quoted value was written.
  FilterConfig config;
  ASSERT_EQ(0, AddToFile(config, kItemChars, ""));
  ASSERT_EQ(0, config.file.black_name.Append(""));
  ASSERT_EQ(0, config.file.black_ext.Append(""));
  ASSERT_EQ(0, config.file.black_ext.Append("tmp"));
  std::string text = FilterText(config);
  EXPECT_EQ(std::string::npos, text.find("black_char"));
  EXPECT_EQ(std::string::npos, text.find("black_name"));
  EXPECT_NE(std::string::npos, text.find("black_ext = \"tmp\"\n"));
  FilterConfig read;
  EXPECT_EQ(kParsed, Reparse(text, read));
}

TEST(FilterWriterTest, LimitsReadBackExactly) {
  // The last three limits reach the signed form: 2^63 - 1 is written as is, 2^63 as
  // -9223372036854775808 and UINT64_MAX as -1, and each must read back as the same unsigned value
  // in all three limit fields.
  const uint64_t limits[] = {0, 1, 4096, 9223372036854775807ULL, 9223372036854775808ULL, UINT64_MAX};
  for (uint64_t limit : limits) {
    SCOPED_TRACE(limit);
    FilterConfig config;
    config.file.max_size = limit;
    config.common.max_length = limit;
    config.common.max_path = limit;
    FilterConfig read;
    ASSERT_EQ(kParsed, Reparse(FilterText(config), read));
    EXPECT_TRUE(read == config);
  }
  // In the other direction, the parser accepts -1 for max_size, and the writer gives the same -1
  // back.
  FilterConfig minus_one;
  ASSERT_EQ(kParsed, Reparse("[File]\nmax_size = -1\n", minus_one));
  EXPECT_NE(std::string::npos, FilterText(minus_one).find("max_size = -1\n"));
}

// A generated record: random byte strings (no NUL), random list lengths,
// limits across the whole 64-bit range. Values stay within what the writer
// can quote whole.
class RecordGenerator {
 public:
  explicit RecordGenerator(unsigned seed) : m_rng(seed) {}

  void Generate(FilterConfig& c) {
    // mt19937 yields 32-bit draws, so the cast covers every int32_t value; minor is 1 about a
    // third of the time.
    c.version.major = static_cast<int32_t>(m_rng());
    c.version.minor = Pick(3) == 0 ? 1 : static_cast<int32_t>(m_rng());
    MaybeString(&c.common.black_char);
    MaybeString(&c.file.black_char);
    MaybeString(&c.directory.black_char);
    StringSet* sets[] = {&c.common.black_name, &c.common.black_prefix, &c.common.black_suffix,
                         &c.common.black_dir_prefix, &c.file.black_prefix, &c.file.black_suffix,
                         &c.file.black_glob, &c.file.black_ext, &c.file.black_name,
                         &c.directory.black_name, &c.directory.black_prefix, &c.directory.black_suffix,
                         &c.ea.black_ea_name};
    for (StringSet* set : sets) {
      // Most sets get 0 to 2 items; one in four gets up to 12, enough to cross the five-per-line
      // break twice.
      int n = Pick(4) == 0 ? static_cast<int>(Pick(13)) : static_cast<int>(Pick(3));
      for (int i = 0; i < n; ++i) ASSERT_EQ(0, set->Append(Value()));
    }
    c.common.max_length = Limit();
    c.common.max_path = Limit();
    c.file.max_size = Limit();
  }

 private:
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
  uint64_t Limit() {
    // Half the time the limit is a full 64-bit value built from two 32-bit draws, so limits above
    // INT64_MAX, which are written in signed form, are common.
    switch (Pick(4)) {
      case 0: return 0;
      case 1: return Pick(1000);
      default: return (static_cast<uint64_t>(m_rng()) << 32) | m_rng();
    }
  }
  std::string Value() {
    std::string v;
    switch (Pick(6)) {
      case 0: {  // any byte but NUL, at most 1000 so that the escaped form fits
        // Each byte from 1 to 255 escapes to at most four characters, so 1000 of them quote to at
        // most 4002 characters.
        size_t n = 1 + Pick(Pick(8) == 0 ? 1000 : 12);
        for (size_t i = 0; i < n; ++i) v.push_back(static_cast<char>(1 + Pick(255)));
        return v;
      }
      case 1: {  // long plain text
        // 1 to 4095 letters: each letter stays one character when quoted, and the length stays
        // within the 4096-byte limit.
        size_t n = 1 + Pick(4095);
        for (size_t i = 0; i < n; ++i) v.push_back(static_cast<char>('a' + Pick(26)));
        return v;
      }
      default: {  // short printable text with the characters that are escaped
        static constexpr char kChars[] = "abcXYZ09 .*?~#,@$`\\\"'/_-";
        size_t n = 1 + Pick(16);
        // sizeof - 1 leaves out the array's terminating NUL.
        for (size_t i = 0; i < n; ++i) v.push_back(kChars[Pick(sizeof(kChars) - 1)]);
        return v;
      }
    }
  }
  void MaybeString(char** field) {
    // Half the time the string is left as FilterConfig initialised it.
    if (Pick(2) != 0) return;
    ASSERT_EQ(0, ReplaceString(field, Value().c_str()));
  }
  std::mt19937 m_rng;
};

TEST(FilterWriterTest, WrittenRecordsReadBackEqual) {
  // Each of the 300 fixed seeds is traced, so a failure can be reproduced. Besides equal records,
  // writing the reread record must give the same text byte for byte.
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    FilterConfig original;
    RecordGenerator(seed).Generate(original);
    std::string text = FilterText(original);
    FilterConfig read;
    FilterParseOutcome outcome;
    ASSERT_EQ(kParsed, Reparse(text, read, &outcome))
        << FilterParseErrorName(outcome.error) << " at line " << outcome.line;
    ASSERT_TRUE(read == original);
    EXPECT_EQ(text, FilterText(read));
  }
}

TEST(FilterWriterTest, CopyEqualsOriginal) {
  for (unsigned seed = 1000; seed < 1020; ++seed) {
    SCOPED_TRACE(seed);
    FilterConfig original;
    RecordGenerator(seed).Generate(original);
    FilterConfig copy;
    // CopyFrom of the whole record must compare equal to the generated original.
    ASSERT_EQ(0, copy.CopyFrom(original));
    EXPECT_TRUE(copy == original);
  }
}

TEST(FilterSaveTest, SaveWritesTheTextAndReportsFailures) {
  SandboxRoot root;
  FilterConfig config;
  ASSERT_EQ(0, config.file.black_ext.Append("tmp"));
  std::string path = root.Path("saved.conf");
  ASSERT_EQ(0, SaveFilterConfig(config, path.c_str()));
  EXPECT_EQ(FilterText(config), ReadFile(path));
  // A missing parent directory makes fopen fail, which SaveFilterConfig reports as -1.
  EXPECT_EQ(-1, SaveFilterConfig(config, root.Path("missing/dir.conf").c_str()));
  // A device that is always full: the text cannot be written out.
  EXPECT_EQ(-1, SaveFilterConfig(config, "/dev/full"));
}

}  // namespace
}  // namespace filter
