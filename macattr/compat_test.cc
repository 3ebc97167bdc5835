/*
 * Exercises the low-level field readers and writers for the AppleDouble header, the attribute
 * block header and attribute entries against hand-assembled big-endian bytes. Each reader takes a
 * FILE* and an output record and returns 0 or -1. It logs every field it reads at debug level. On
 * a short read it logs one error naming the first field it could not fill. The writers emit the
 * same byte layout and log no per-field messages. The fixture hands out read streams over sandbox
 * files and closes them all in TearDown.
 */
#include "macattr/compat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "macattr/testing/test_support.h"

namespace {

using macattr_test::Be16;
using macattr_test::Be32;
using macattr_test::LogCapture;
using macattr_test::Zeros;
using testing::HasSubstr;
using testing::Not;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// A header as a Mac writes it, hand-assembled: Finder information "TEXTttxt",
// a 64-byte attribute block and a 5-byte resource fork behind it.
std::string GoldenADHeader() {
  // Layout: magic, version, the 16-byte filler and the entry count fill 26 bytes, two 12-byte
  // descriptors (type, offset, length) end at 50, and the 32-byte Finder information ends at 82,
  // the size the truncation test checks. The descriptors claim data up to 146 and 151, beyond
  // these bytes, because the header reader stops after the Finder information.
  return Be32(0x00051607) + Be32(0x00020000) + "Mac OS X        " + Be16(2) +  //
         Be32(9) + Be32(50) + Be32(96) +                                      // Finder information
         Be32(2) + Be32(146) + Be32(5) +                                      // resource fork
         "TEXTttxt" + Zeros(24);
}

// 38 bytes: 2 pad bytes, the "ATTR" magic, debug tag, total size, data start, data length, 12
// reserved bytes, 16-bit flags and a 16-bit attribute count of 1; the total size of 146 matches
// the header's resource-fork offset.
std::string GoldenAttrHeader() {
  return Zeros(2) + "ATTR" + Be32(0x01020304) + Be32(146) + Be32(136) + Be32(10) + Zeros(12) + Be16(0) + Be16(1);
}

class CompatTest : public ::testing::Test {
 protected:
  // A stream over `bytes`, read from the start.
  FILE* Stream(const std::string& bytes) {
    // A running counter gives each stream its own file, so several streams in one test never share
    // or overwrite a path.
    const std::string path = root.Path("in" + std::to_string(m_files++));
    WriteFile(path, bytes);
    FILE* fp = std::fopen(path.c_str(), "rb");
    EXPECT_NE(nullptr, fp);
    // Kept so TearDown can close every stream; tests never close the streams they get.
    m_open.push_back(fp);
    return fp;
  }
  void TearDown() override {
    for (FILE* fp : m_open) std::fclose(fp);
  }

  SandboxRoot root;
  // Declared after root because members are initialized in declaration order and the capture is
  // built on the sandbox.
  LogCapture log{root};

 private:
  int m_files = 0;
  std::vector<FILE*> m_open;
};

TEST_F(CompatTest, ReadsTheHeaderFieldByFieldAndLogsEachField) {
  AppleDoubleHeader h;
  ASSERT_EQ(0, ReadADHeader(Stream(GoldenADHeader()), &h));
  EXPECT_EQ(0x00051607u, h.magic);
  EXPECT_EQ(0x00020000u, h.version);
  EXPECT_EQ(0, std::memcmp(h.filler, "Mac OS X        ", 16));
  EXPECT_EQ(2, h.num_entries);
  EXPECT_EQ(9u, h.entry1.type);
  EXPECT_EQ(50u, h.entry1.offset);
  EXPECT_EQ(96u, h.entry1.length);
  EXPECT_EQ(2u, h.entry2.type);
  EXPECT_EQ(146u, h.entry2.offset);
  EXPECT_EQ(5u, h.entry2.length);
  EXPECT_EQ(0, std::memcmp(h.finfo, "TEXTttxt", 8));
  const std::string text = log.Text();
  // The magic is logged in decimal (0x00051607 is 333319). Fields without a single number, such as
  // the filler and the Finder information, log " ... " instead.
  EXPECT_THAT(text, HasSubstr("): reading header.magic: 333319\n"));
  EXPECT_THAT(text, HasSubstr("[DEBUG] compat("));
  EXPECT_THAT(text, HasSubstr("): reading header.filler ... \n"));
  EXPECT_THAT(text, HasSubstr("): reading header.num_entries: 2\n"));
  EXPECT_THAT(text, HasSubstr("): reading entry.offset: 146\n"));
  EXPECT_THAT(text, HasSubstr("): reading header.finfo ... \n"));
}

TEST_F(CompatTest, NumEntriesIsNotTrustedTwoDescriptorsAreAlwaysRead) {
  std::string bytes = GoldenADHeader();
  // Offset 24 is the 16-bit entry count; 7 is stored and reported, yet exactly two descriptors are
  // still consumed, so the Finder information is still found at 50.
  bytes.replace(24, 2, Be16(7));
  AppleDoubleHeader h;
  ASSERT_EQ(0, ReadADHeader(Stream(bytes), &h));
  EXPECT_EQ(7, h.num_entries);
  EXPECT_EQ(0, std::memcmp(h.finfo, "TEXTttxt", 8));
}

TEST_F(CompatTest, EveryTruncationOfTheHeaderNamesTheFirstMissingField) {
  const std::string golden = GoldenADHeader();
  ASSERT_EQ(82u, golden.size());
  struct Range { size_t end; const char* field; };
  // A short file fails at the field that contains its end.
  const Range ranges[] = {{4, "header.magic"},    {8, "header.version"}, {24, "header.filler"},
                          {26, "header.num_entries"}, {30, "entry.type"}, {34, "entry.offset"},
                          {38, "entry.length"},   {42, "entry.type"},    {46, "entry.offset"},
                          {50, "entry.length"},   {82, "header.finfo"}};
  // For each length n from 0 to 81, the first range whose end exceeds n names the field the reader
  // is in when data runs out; e.g. n = 27 lies inside the first descriptor's type field, 26 to 30,
  // so "entry.type" is expected.
  for (size_t n = 0; n < golden.size(); ++n) {
    SCOPED_TRACE(n);
    const char* field = nullptr;
    for (const Range& r : ranges) {
      if (n < r.end) {
        field = r.field;
        break;
      }
    }
    log.Clear();
    AppleDoubleHeader h;
    EXPECT_EQ(-1, ReadADHeader(Stream(golden.substr(0, n)), &h));
    const std::string text = log.Text();
    EXPECT_THAT(text, HasSubstr(std::string("[ERROR] compat(")));
    EXPECT_THAT(text, HasSubstr(std::string("): can't read ") + field + "\n"));
    EXPECT_EQ(text.find("can't read"), text.rfind("can't read"));  // only the first missing field
  }
}

TEST_F(CompatTest, AttrHeaderFieldsAndTheirTruncations) {
  const std::string golden = GoldenAttrHeader();
  ASSERT_EQ(38u, golden.size());
  AttrHeader a;
  ASSERT_EQ(0, ReadAttrHeader(Stream(golden), &a));
  // The magic is the four bytes "ATTR" read big-endian.
  EXPECT_EQ(0x41545452u, a.magic);
  EXPECT_EQ(0x01020304u, a.debug_tag);
  EXPECT_EQ(146u, a.total_size);
  EXPECT_EQ(136u, a.data_start);
  EXPECT_EQ(10u, a.data_length);
  EXPECT_EQ(1, a.num_attrs);
  EXPECT_THAT(log.Text(), HasSubstr("): reading header.pad ... \n"));
  EXPECT_THAT(log.Text(), HasSubstr("): reading header.reserved ... \n"));
  EXPECT_THAT(log.Text(), HasSubstr("): reading header.num_attrs: 1\n"));

  struct Range { size_t end; const char* field; };
  const Range ranges[] = {{2, "header.pad"},         {6, "header.magic"},      {10, "header.debug_tag"},
                          {14, "header.total_size"}, {18, "header.data_start"}, {22, "header.data_length"},
                          {34, "header.reserved"},   {36, "header.flags"},      {38, "header.num_attrs"}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.field);
    log.Clear();
    AttrHeader h;
    // Each prefix stops one byte short of the field's end, so that field is the one cut; e.g. end
    // 6 gives 5 bytes, which hold the pad and only part of the magic.
    EXPECT_EQ(-1, ReadAttrHeader(Stream(golden.substr(0, r.end - 1)), &h));
    EXPECT_THAT(log.Text(), HasSubstr(std::string("): can't read ") + r.field + "\n"));
  }
}

TEST_F(CompatTest, AttrEntryFieldsAndTheirTruncations) {
  // 11 bytes: offset 136, length 10, flags 0 and a name length byte of 0x16 = 22. ReadAttrEntry
  // stops after the length byte, so the trailing "name" is left unread and e.name stays empty.
  const std::string golden = Be32(136) + Be32(10) + Be16(0) + std::string(1, '\x16');
  AttrEntry e;
  ASSERT_EQ(0, ReadAttrEntry(Stream(golden + "name"), &e));
  EXPECT_EQ(136u, e.offset);
  EXPECT_EQ(10u, e.length);
  EXPECT_EQ(22, e.namelen);
  EXPECT_TRUE(e.name.empty());
  EXPECT_THAT(log.Text(), HasSubstr("): reading entry.namelen: 22\n"));
  struct Range { size_t end; const char* field; };
  const Range ranges[] = {{4, "entry.offset"}, {8, "entry.length"}, {10, "entry.flags"}, {11, "entry.namelen"}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.field);
    log.Clear();
    AttrEntry h;
    EXPECT_EQ(-1, ReadAttrEntry(Stream(golden.substr(0, r.end - 1)), &h));
    EXPECT_THAT(log.Text(), HasSubstr(std::string("): can't read ") + r.field + "\n"));
  }
}

TEST_F(CompatTest, WritersProduceTheSameBytesTheReadersTake) {
  AppleDoubleHeader h;
  ASSERT_EQ(0, ReadADHeader(Stream(GoldenADHeader()), &h));
  // The attribute header goes into the nested h.attr, so one record carries everything the writers
  // need.
  ASSERT_EQ(0, ReadAttrHeader(Stream(GoldenAttrHeader()), &h.attr));
  AttrEntry e;
  const std::string entry = Be32(136) + Be32(10) + Be16(3) + std::string(1, '\x16');
  ASSERT_EQ(0, ReadAttrEntry(Stream(entry), &e));

  const std::string out = root.Path("out");
  FILE* fp = std::fopen(out.c_str(), "wb");
  ASSERT_NE(nullptr, fp);
  EXPECT_EQ(0, WriteADHeader(fp, h));
  EXPECT_EQ(0, WriteAttrHeader(fp, h.attr));
  EXPECT_EQ(0, WriteAttrEntry(fp, e));
  // Only the second descriptor is written again, as a standalone 12-byte record after the entry.
  EXPECT_EQ(0, WriteADEntry(fp, h.entry2));
  std::fclose(fp);
  EXPECT_EQ(GoldenADHeader() + GoldenAttrHeader() + entry + Be32(2) + Be32(146) + Be32(5), ReadFile(out));
  EXPECT_THAT(log.Text(), Not(HasSubstr("writing")));
}

TEST_F(CompatTest, AShortWriteNamesTheField) {
  FILE* fp = std::fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, fp);
  std::setvbuf(fp, nullptr, _IONBF, 0);  // every fwrite reaches the device
  AppleDoubleHeader h;
  // The field values do not matter here: the very first write already fails.
  EXPECT_EQ(-1, WriteADHeader(fp, h));
  EXPECT_EQ(-1, WriteAttrEntry(fp, AttrEntry()));
  std::fclose(fp);
  EXPECT_THAT(log.Text(), HasSubstr("[ERROR] compat("));
  EXPECT_THAT(log.Text(), HasSubstr("): can't write header.magic\n"));
  EXPECT_THAT(log.Text(), HasSubstr("): can't write entry.offset\n"));
}

TEST(AppleDoubleHeaderTest, ResetZeroesEverythingAndEmptiesTheList) {
  AppleDoubleHeader h;
  h.magic = 1;
  h.filler[3] = 'x';
  h.attr.reserved[11] = 1;
  h.attr.num_attrs = 4;
  h.entries.push_back(AttrEntry{1, 2, 3, 4, "n"});
  // Reset must clear the nested attribute header and the entry list as well as the top-level
  // fields.
  h.Reset();
  EXPECT_EQ(0u, h.magic);
  EXPECT_EQ(0, h.filler[3]);
  EXPECT_EQ(0, h.attr.reserved[11]);
  EXPECT_EQ(0, h.attr.num_attrs);
  EXPECT_TRUE(h.entries.empty());
}

}  // namespace
