/*
 * Tests AppleDoubleConverter end to end through sandbox files: the exact bytes each writer emits,
 * round trips through the readers, the default filter dropping names on both write and read, the
 * name-length limit, and the handling of malformed or truncated input. Several tests start from
 * HandMadeFile and patch bytes at known offsets, so the offsets in its layout comment drive those
 * cases. The captured log is checked for the messages that report layout choices, skipped names
 * and hex dumps. Unit tests of MacAttribute, FinderInfo, ByteBuffer and ExtendedAttribute close
 * the file.
 */
#include "macattr/file_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "macattr/testing/test_support.h"

namespace {

using macattr_test::Be16;
using macattr_test::Be32;
using macattr_test::LogCapture;
using macattr_test::Zeros;
using testing::HasSubstr;
using testing::Not;
using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// 32 bytes, the only size FinderInfo::Set accepts.
const std::string kFinfo = std::string("TEXTttxt") + Zeros(24);

// The fixed first 26 bytes of every file the converter writes.
std::string Prefix(const char* filler) { return Be32(0x00051607) + Be32(0x00020000) + filler + Be16(2); }

ExtendedAttribute Attr(const std::string& name, const std::string& value) {
  ExtendedAttribute a(name);
  // A rejected value fails the test here instead of being returned as an error.
  EXPECT_EQ(0, a.SetValue(value.data(), value.size()));
  return a;
}

std::string Value(const ExtendedAttribute& a) { return std::string(a.value().begin(), a.value().end()); }
std::string Fork(const MacAttribute& m) {
  return std::string(reinterpret_cast<const char*>(m.resource_fork().data()), m.resource_fork().size());
}
std::string Finfo(const MacAttribute& m) {
  return std::string(reinterpret_cast<const char*>(m.finder_info().data()), FinderInfo::kSize);
}

// Attributes go in through AddOrReplace, so the list keeps the argument order unless names repeat.
MacAttribute Make(const std::string& finfo, std::vector<ExtendedAttribute> attrs, const std::string& fork) {
  MacAttribute m;
  EXPECT_EQ(0, m.finder_info().Set(finfo.data(), finfo.size()));
  for (const ExtendedAttribute& a : attrs) EXPECT_EQ(0, m.AddOrReplace(a));
  EXPECT_EQ(0, m.resource_fork().Set(fork.data(), fork.size()));
  return m;
}

class FileConverterTest : public ::testing::Test {
 protected:
  SandboxRoot root;
  LogCapture log{root};
  AppleDoubleConverter converter;
};

TEST_F(FileConverterTest, WithoutAttributesTheForkFollowsTheFinderInfoAt82) {
  const std::string path = root.Path("._a");
  ASSERT_EQ(0, converter.WriteAppleDouble(path, Make(kFinfo, {}, "FORK!")));
  // With no attributes the Finder information entry is 32 bytes at 50, so the fork starts at 50 +
  // 32 = 82.
  const std::string want = Prefix("Mac OS X        ") + Be32(9) + Be32(50) + Be32(32) + Be32(2) + Be32(82) +
                           Be32(5) + kFinfo + "FORK!";
  EXPECT_EQ(want, ReadFile(path));
  EXPECT_THAT(log.Text(), HasSubstr("): no extended attributes, finder info will be 32 bytes\n"));
}

TEST_F(FileConverterTest, OneAttributeWithATwentyOneByteName) {
  const std::string path = root.Path("._a");
  const std::string name = "com.example.twentyone";
  ASSERT_EQ(21u, name.size());
  ASSERT_EQ(0, converter.WriteAppleDouble(path, Make(kFinfo, {Attr(name, "hello")}, "FORK!")));
  // Layout: Finder information at 50..82, the 38-byte attribute header to 120, one 36-byte entry
  // to 156, the value "hello" at 156..161 and the fork at 161. The entry is 11 fixed bytes plus a
  // 22-byte name (21 characters and the zero byte) = 33, padded to 36. The Finder information
  // entry spans the attribute block too: 161 - 50 = 111. The debug tag is written as 0.
  const std::string want = Prefix("Mac OS X        ") + Be32(9) + Be32(50) + Be32(111) + Be32(2) + Be32(161) +
                           Be32(5) + kFinfo +                                                       //
                           Zeros(2) + "ATTR" + Be32(0) + Be32(161) + Be32(156) + Be32(5) + Zeros(12) +  //
                           Be16(0) + Be16(1) +                                                      //
                           Be32(156) + Be32(5) + Be16(0) + "\x16" + name + Zeros(1) + Zeros(3) +    // 36 bytes
                           "hello" + "FORK!";
  EXPECT_EQ(want, ReadFile(path));
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("): with extended attributes, finder info size = 111bytes\n"));
  EXPECT_THAT(text, HasSubstr("): writing extended attribute 'com.example.twentyone' ... (entry length = 36, name "
                              "length = 22, data length 5)\n"));
  EXPECT_THAT(text, HasSubstr("): writing resource fork: 5 bytes\n"));
}

TEST_F(FileConverterTest, AOneByteNameTakesSixteenBytes) {
  const std::string path = root.Path("._a");
  ASSERT_EQ(0, converter.WriteAppleDouble(path, Make(Zeros(32), {Attr("a", "")}, "")));
  // A one-byte name has length byte 2, so the entry is 11 + 2 = 13 bytes, padded to 16. It ends at
  // 136, where the empty value and the empty fork both sit, and the Finder information entry is
  // 136 - 50 = 86 bytes.
  const std::string want = Prefix("Mac OS X        ") + Be32(9) + Be32(50) + Be32(86) + Be32(2) + Be32(136) +
                           Be32(0) + Zeros(32) +                                                   //
                           Zeros(2) + "ATTR" + Be32(0) + Be32(136) + Be32(136) + Be32(0) + Zeros(12) +  //
                           Be16(0) + Be16(1) +                                                     //
                           Be32(136) + Be32(0) + Be16(0) + "\x02" + "a" + Zeros(1) + Zeros(3);
  EXPECT_EQ(want, ReadFile(path));
}

TEST_F(FileConverterTest, SideFileShapes) {
  const MacAttribute m = Make(kFinfo, {Attr("user.a", "1"), Attr("user.b", "22")}, "FORK!");
  const std::string ea = root.Path("ea");
  ASSERT_EQ(0, converter.WriteEAStreamFile(ea, AttributeList()));
  // An empty list gives the attribute-free layout, with 32 zero bytes of Finder information and a
  // 0-byte fork.
  EXPECT_EQ(Prefix("Mac OS X        ") + Be32(9) + Be32(50) + Be32(32) + Be32(2) + Be32(82) + Be32(0) + Zeros(32),
            ReadFile(ea));

  const std::string rf = root.Path("rf");
  ASSERT_EQ(0, converter.WriteResourceForkFile(rf, m));
  // The resource-fork side file differs from the attribute-free AppleDouble layout only in its
  // filler string.
  EXPECT_EQ(Prefix("CORVANTA        ") + Be32(9) + Be32(50) + Be32(32) + Be32(2) + Be32(82) + Be32(5) + kFinfo +
                "FORK!",
            ReadFile(rf));

  ASSERT_EQ(0, converter.WriteEAStreamFile(ea, m.attributes()));
  MacAttribute back;
  // The full reader takes a side file like any AppleDouble file; its all-zero Finder information
  // comes back as empty.
  ASSERT_EQ(0, converter.ReadAppleDouble(ea, &back));
  EXPECT_TRUE(back.finder_info().IsEmpty());
  EXPECT_TRUE(back.resource_fork().IsEmpty());
  ASSERT_EQ(2u, back.Count());
  EXPECT_EQ("user.b", back.attributes()[1].name());
  EXPECT_EQ("22", Value(back.attributes()[1]));
}

TEST_F(FileConverterTest, RoundTripKeepsOrderValuesFinderInfoAndFork) {
  const std::string path = root.Path("._a");
  // A value longer than 65535 bytes, so lengths must use the full 32-bit fields.
  const std::string big = testing_util::RandomBytes(70000, 3);
  const MacAttribute m =
      Make(kFinfo, {Attr("z.last", "zz"), Attr("user.empty", ""), Attr("a.first", big)}, testing_util::RandomBytes(5000, 4));
  ASSERT_EQ(0, converter.WriteAppleDouble(path, m));
  MacAttribute back;
  ASSERT_EQ(0, converter.ReadAppleDouble(path, &back));
  EXPECT_EQ(kFinfo, Finfo(back));
  EXPECT_EQ(Fork(m), Fork(back));
  ASSERT_EQ(3u, back.Count());
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.attributes()[i].name(), back.attributes()[i].name());
    EXPECT_EQ(Value(m.attributes()[i]), Value(back.attributes()[i]));
  }
}

TEST_F(FileConverterTest, FilteredNamesAreDroppedOnTheWayOut) {
  const std::string path = root.Path("._a");
  ASSERT_EQ(0, converter.WriteAppleDouble(
                   path, Make(kFinfo,
                              {Attr("com.apple.quarantine", "q"), Attr("kept", "v"), Attr("com.apple.system.x", "s"),
                               Attr("com.apple.acl.text", "acl")},
                              "")));
  // This reader keeps everything, so what it finds is exactly what the default filter let the
  // writer keep.
  AppleDoubleConverter raw;
  raw.SetFilter(std::make_unique<KeepAllFilter>());
  MacAttribute back;
  ASSERT_EQ(0, raw.ReadAppleDouble(path, &back));
  ASSERT_EQ(1u, back.Count());
  EXPECT_EQ("kept", back.attributes()[0].name());
  // The write path logs "attributes" in the plural; the read path in the next test logs the
  // singular.
  EXPECT_THAT(log.Text(), HasSubstr("): skipping extended attributes 'com.apple.quarantine'\n"));
}

TEST_F(FileConverterTest, FilteredNamesAreDroppedOnTheWayIn) {
  const std::string path = root.Path("._a");
  AppleDoubleConverter raw;
  raw.SetFilter(std::make_unique<KeepAllFilter>());
  // The writer keeps all three names, so any dropping seen below is done by the default-filter
  // reader.
  ASSERT_EQ(0, raw.WriteAppleDouble(path, Make(kFinfo,
                                               {Attr("com.apple.quarantine", "q"), Attr("com.apple.system.Security", "s"),
                                                Attr("com.example.other", "o")},
                                               "")));
  MacAttribute back;
  ASSERT_EQ(0, converter.ReadAppleDouble(path, &back));
  ASSERT_EQ(1u, back.Count());
  EXPECT_EQ("com.example.other", back.attributes()[0].name());
  EXPECT_EQ("o", Value(back.attributes()[0]));
  EXPECT_THAT(log.Text(), HasSubstr("): skipping extended attribute 'com.apple.system.Security'\n"));
}

TEST(ConvertFilterTest, SkipsOnlyTheNamesThatMustNotTravel) {
  struct Case { const char* name; bool skip; };
  // Matches are exact and case-sensitive; only the "com.apple.system." prefix, dot included, is
  // matched at the start of a name.
  const Case cases[] = {
      {"com.apple.quarantine", true},   {"com.apple.acl.text", true},        {"com.apple.system.", true},
      {"com.apple.system.Security", true}, {"com.apple.system", false},      {"com.apple.Quarantine", false},
      {"com.apple.quarantine2", false}, {"com.apple.acl.text ", false},     {"com.apple.FinderInfo", false},
      {"", false},                      {"user.com.apple.quarantine", false},
  };
  ConvertFilter filter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.skip, filter.ShouldSkip(c.name));
  }
}

TEST_F(FileConverterTest, NamesThatDoNotFitAreRefusedBeforeTheFileIsTouched) {
  const std::string path = root.Path("._a");
  WriteFile(path, "previous");
  // kMaxAttrNameLength bytes; appending 1, 2 or 300 more pushes the name past the limit.
  const std::string longest(kMaxAttrNameLength, 'n');
  for (size_t extra : {1u, 2u, 300u}) {
    SCOPED_TRACE(extra);
    const MacAttribute m = Make(kFinfo, {Attr("ok", "1"), Attr(longest + std::string(extra, 'x'), "2")}, "");
    // Both writers check the list before opening the file, so its earlier contents survive each
    // refusal.
    EXPECT_EQ(-1, converter.WriteAppleDouble(path, m));
    EXPECT_EQ(-1, converter.WriteEAStreamFile(path, m.attributes()));
    EXPECT_EQ("previous", ReadFile(path));
  }
  EXPECT_THAT(log.Text(), HasSubstr("[ERROR] file-converter("));

  // 254 bytes still fit: the length byte holds 255.
  ASSERT_EQ(0, converter.WriteAppleDouble(path, Make(kFinfo, {Attr(longest, "v")}, "")));
  // The only entry starts at 120 and its name length byte sits 10 bytes into it; 254 characters
  // plus the zero byte give 255, the largest value the byte can hold.
  EXPECT_EQ(static_cast<char>(255), ReadFile(path)[120 + 10]);
  MacAttribute back;
  ASSERT_EQ(0, converter.ReadAppleDouble(path, &back));
  ASSERT_EQ(1u, back.Count());
  EXPECT_EQ(longest, back.attributes()[0].name());
  EXPECT_EQ("v", Value(back.attributes()[0]));
}

// A compact file: "TEXTttxt" Finder information, attributes "alpha"="beta"
// and "gamma"="delta" and a 4-byte resource fork at 169.
std::string HandMadeFile() {
  // Layout: the Finder information entry runs 50..169 (length 119) and the fork 169..173. The
  // attribute header at 82..120 holds total size 169, data start 160, data length 4 + 5 = 9 and,
  // at 118, a count of 2. Each entry is 11 fixed bytes plus the 6-byte name, 17 in all, padded to
  // 20, so the entries sit at 120 and 140 and the values at 160 and 164.
  return Prefix("Mac OS X        ") + Be32(9) + Be32(50) + Be32(119) + Be32(2) + Be32(169) + Be32(4) + kFinfo +
         Zeros(2) + "ATTR" + Be32(0) + Be32(169) + Be32(160) + Be32(9) + Zeros(12) + Be16(0) + Be16(2) +  //
         Be32(160) + Be32(4) + Be16(0) + "\x06" + "alpha" + Zeros(1) + Zeros(3) +                        // at 120
         Be32(164) + Be32(5) + Be16(0) + "\x06" + "gamma" + Zeros(1) + Zeros(3) +                        // at 140
         "beta" + "delta" + "RSRC";
}

TEST_F(FileConverterTest, ReadsAHandMadeFile) {
  const std::string path = root.Path("._a");
  WriteFile(path, HandMadeFile());
  MacAttribute m;
  ASSERT_EQ(0, converter.ReadAppleDouble(path, &m));
  EXPECT_EQ(kFinfo, Finfo(m));
  EXPECT_EQ("RSRC", Fork(m));
  ASSERT_EQ(2u, m.Count());
  EXPECT_EQ("alpha", m.attributes()[0].name());
  EXPECT_EQ("beta", Value(m.attributes()[0]));
  EXPECT_EQ("gamma", m.attributes()[1].name());
  EXPECT_EQ("delta", Value(m.attributes()[1]));
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("): reading apple double file from '" + path + "'\n"));
  // An entry of 17 bytes padded to 20 gives the 3 skipped bytes.
  EXPECT_THAT(text, HasSubstr("): skip 3 padding bytes after name\n"));
  EXPECT_THAT(text, HasSubstr("): get attribute entry, name = 'gamma'\n"));
  EXPECT_THAT(text, HasSubstr("): reading finder info...\n"));
  EXPECT_THAT(text, HasSubstr("): reading extended attribute: name = 'gamma', length = 5 bytes\n"));
  EXPECT_THAT(text, HasSubstr("): reading resource fork: 4 bytes\n"));
  // Hex dump of the value "delta", padded with 00.
  EXPECT_THAT(text, HasSubstr("[DEBUG] file-converter("));
  // Each dump line opens with the count of value bytes through that line, 5 here, and is padded
  // with 00 to 16 columns.
  EXPECT_THAT(text, HasSubstr("): 00000005 : 64 65 6c 74 61 00 00 00 00 00 00 00 00 00 00 00 \n"));
}

TEST_F(FileConverterTest, HexDumpCountsTheBytesThroughEachLine) {
  const std::string path = root.Path("._a");
  std::string value;
  for (int i = 0; i < 20; ++i) value += static_cast<char>(i);
  ASSERT_EQ(0, converter.WriteEAStreamFile(path, {Attr("n", value)}));
  const std::string text = log.Text();
  // 20 bytes make one full line counted 0x10 and a second counted 0x14 that holds four real bytes.
  EXPECT_THAT(text, HasSubstr("): 00000010 : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"));
  EXPECT_THAT(text, HasSubstr("): 00000014 : 10 11 12 13 00 00 00 00 00 00 00 00 00 00 00 00 \n"));
}

TEST_F(FileConverterTest, EntriesAreFoundByTheirIdsInEitherOrder) {
  std::string bytes = HandMadeFile();
  // Bytes 26..50 hold the two descriptors; here they are swapped, fork descriptor first.
  bytes.replace(26, 24, Be32(2) + Be32(169) + Be32(4) + Be32(9) + Be32(50) + Be32(119));
  const std::string path = root.Path("._a");
  WriteFile(path, bytes);
  MacAttribute m;
  ASSERT_EQ(0, converter.ReadAppleDouble(path, &m));
  EXPECT_EQ("RSRC", Fork(m));
  EXPECT_EQ(2u, m.Count());
}

TEST_F(FileConverterTest, AFinderInfoEntryOf32BytesHasNoAttributesWhateverFollows) {
  std::string bytes = HandMadeFile();
  // Offset 34 is the Finder information entry's length; 32 means no attribute block, so the bytes
  // after 82 are not parsed as attributes and the fork at 169 is still read.
  bytes.replace(34, 4, Be32(32));
  const std::string path = root.Path("._a");
  WriteFile(path, bytes);
  MacAttribute m;
  ASSERT_EQ(0, converter.ReadAppleDouble(path, &m));
  EXPECT_EQ(0u, m.Count());
  EXPECT_EQ("RSRC", Fork(m));
  EXPECT_THAT(log.Text(), Not(HasSubstr("header.num_attrs")));
}

TEST_F(FileConverterTest, AShortResourceForkIsAWarningAShortValueAFailure) {
  const std::string path = root.Path("._a");
  std::string bytes = HandMadeFile();
  bytes.replace(46, 4, Be32(1000));  // the fork claims 1000 bytes, 4 are there
  WriteFile(path, bytes);
  MacAttribute m;
  // A fork cut short is kept as read, with a warning, while the read still succeeds.
  ASSERT_EQ(0, converter.ReadAppleDouble(path, &m));
  EXPECT_EQ("RSRC", Fork(m));
  EXPECT_THAT(log.Text(), HasSubstr("[WARNING] file-converter("));
  EXPECT_THAT(log.Text(), HasSubstr("): expect 1000 bytes but only 4 bytes are available\n"));

  bytes = HandMadeFile();
  bytes.replace(144, 4, Be32(13));  // "gamma" claims 13 bytes from 164: past the end
  WriteFile(path, bytes);
  MacAttribute untouched = Make(kFinfo, {Attr("x", "y")}, "old");
  // A failed read leaves the caller's object as it was, attributes and fork both.
  EXPECT_EQ(-1, converter.ReadAppleDouble(path, &untouched));
  EXPECT_EQ(1u, untouched.Count());
  EXPECT_EQ("old", Fork(untouched));
}

TEST_F(FileConverterTest, MalformedFilesFailCleanly) {
  struct Case { const char* name; size_t at; std::string bytes; };
  // Offsets into HandMadeFile: 118 is the attribute count, 120 and 140 start the two entries, 124
  // is the first value length and 130 the first name length byte. The last case gives both entries
  // offset 50 and length 119. Each fits the 173-byte file, but together they claim 238 bytes,
  // which the test expects to be refused.
  const Case cases[] = {
      {"value offset past the end", 140, Be32(4000)},
      {"value offset near 4 GiB", 140, Be32(0xfffffffc)},
      {"value length past the end", 124, Be32(0x7fffffff)},
      {"value length 4 GiB", 124, Be32(0xffffffff)},
      {"more attributes than entries", 118, Be16(3)},
      {"65535 attributes", 118, Be16(0xffff)},
      {"name length 0", 130, std::string(1, '\0')},
      {"name longer than the file", 130, std::string(1, '\xff')},
      {"values overlapping beyond the file size", 120, Be32(50) + Be32(119) + Be16(0) + "\x06" + "alpha" +
                                                           Zeros(4) + Be32(50) + Be32(119)},
  };
  const std::string path = root.Path("._a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = HandMadeFile();
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    WriteFile(path, bytes);
    MacAttribute m;
    EXPECT_EQ(-1, converter.ReadAppleDouble(path, &m));
    // The output is untouched on failure, so the fresh object stays empty.
    EXPECT_TRUE(m.IsEmpty());
  }
}

TEST_F(FileConverterTest, EveryTruncationFailsOrKeepsWhatIsThere) {
  const std::string whole = HandMadeFile();
  const std::string path = root.Path("._a");
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    std::remove(path.c_str());  // a fresh file: rewriting a truncated one forces it to disk
    WriteFile(path, whole.substr(0, n));
    MacAttribute m;
    const int rc = converter.ReadAppleDouble(path, &m);
    if (n < 169) {  // the attribute values end at 169
      EXPECT_EQ(-1, rc);
    } else {
      ASSERT_EQ(0, rc);
      // From 169 on, every value is whole and the fork is whatever part of "RSRC" is present.
      EXPECT_EQ(whole.substr(169, n - 169), Fork(m));
    }
  }
}

TEST_F(FileConverterTest, OpenFailuresAreLogged) {
  MacAttribute m;
  EXPECT_EQ(-1, converter.ReadAppleDouble(root.Path("missing"), &m));
  // The failing fopen is logged with its path and the system's error text.
  EXPECT_THAT(log.Text(), HasSubstr("): fopen(" + root.Path("missing") + "): No such file or directory\n"));
  EXPECT_EQ(-1, converter.WriteAppleDouble(root.Path("no/such/folder"), m));
  // The writer does not create missing directories.
  EXPECT_FALSE(Exists(root.Path("no")));
}

TEST_F(FileConverterTest, AFailedWriteIsReported) {
  const MacAttribute m = Make(kFinfo, {Attr("n", "v")}, "fork");
  // The failure is reported at the flush step.
  EXPECT_EQ(-1, converter.WriteAppleDouble("/dev/full", m));
  EXPECT_THAT(log.Text(), HasSubstr("): can't flush\n"));
}

TEST(MacAttributeTest, AddReplacesInPlaceAndRemoveTakesTheFirst) {
  MacAttribute m;
  EXPECT_TRUE(m.IsEmpty());
  ASSERT_EQ(0, m.AddOrReplace(Attr("a", "1")));
  ASSERT_EQ(0, m.AddOrReplace(Attr("b", "2")));
  ASSERT_EQ(0, m.AddOrReplace(Attr("c", "3")));
  // Replacing keeps the attribute at its original position.
  ASSERT_EQ(0, m.AddOrReplace(Attr("a", "new")));
  ASSERT_EQ(0, m.AddOrReplace(Attr("b\0x", "other")));  // stops at the zero: "b"
  ASSERT_EQ(3u, m.Count());
  EXPECT_EQ("a", m.attributes()[0].name());
  EXPECT_EQ("new", Value(m.attributes()[0]));
  EXPECT_EQ("other", Value(m.attributes()[1]));
  // Takes out "b"; removing an absent name changes nothing.
  m.Remove("b");
  m.Remove("missing");
  ASSERT_EQ(2u, m.Count());
  EXPECT_EQ("c", m.attributes()[1].name());
  EXPECT_FALSE(m.IsEmpty());
}

TEST(MacAttributeTest, EmptinessLooksAtAllThreeParts) {
  MacAttribute m;
  EXPECT_TRUE(m.IsEmpty());
  ASSERT_EQ(0, m.resource_fork().Set("r", 1));
  EXPECT_FALSE(m.IsEmpty());
  m.ClearResourceFork();
  EXPECT_TRUE(m.IsEmpty());
  std::string finfo = Zeros(32);
  // Any nonzero byte, even the last, makes the Finder information non-empty.
  finfo[31] = 1;
  ASSERT_EQ(0, m.finder_info().Set(finfo.data(), finfo.size()));
  EXPECT_FALSE(m.IsEmpty());
}

TEST(FinderInfoTest, OnlyExactly32BytesAreTaken) {
  FinderInfo f;
  EXPECT_TRUE(f.IsEmpty());
  const std::string set = "0123456789abcdef0123456789ABCDEF";
  ASSERT_EQ(0, f.Set(set.data(), 32));
  for (size_t n : {0u, 31u, 33u}) {
    SCOPED_TRACE(n);
    const std::string other(n, 'x');
    // A wrong size is refused and leaves the earlier 32 bytes in place.
    EXPECT_EQ(-1, f.Set(other.data(), n));
    EXPECT_EQ(set, std::string(reinterpret_cast<const char*>(f.data()), 32));
  }
}

TEST(ByteBufferTest, GrowsToExactlyTheContentAndKeepsItsArrayWhenCleared) {
  ByteBuffer b(0);
  // Even a zero request gives 32 bytes of capacity.
  EXPECT_EQ(32u, b.capacity());
  ASSERT_EQ(0, b.Assign("abc", 3));
  EXPECT_EQ(32u, b.capacity());
  const std::string big(100, 'z');
  ASSERT_EQ(0, b.Assign(big.data(), big.size()));
  // Growth is to exactly the new size, not a rounded-up amount.
  EXPECT_EQ(100u, b.capacity());
  EXPECT_EQ(100u, b.size());
  const uint8_t* array = b.data();
  b.Clear();
  EXPECT_EQ(0u, b.size());
  ASSERT_EQ(0, b.Assign("xy", 2));
  // Clear empties the buffer but keeps its array, so a smaller assignment reuses it.
  EXPECT_EQ(array, b.data());
  EXPECT_EQ(100u, b.capacity());
}

TEST(ExtendedAttributeTest, CopyKeepsTheNameWhenTheSourceHasNone) {
  ExtendedAttribute a = Attr("name", "value");
  ExtendedAttribute nameless;
  ASSERT_EQ(0, nameless.SetValue("v2", 2));
  // A nameless source replaces only the value.
  ASSERT_EQ(0, a.CopyFrom(nameless));
  EXPECT_EQ("name", a.name());
  EXPECT_EQ("v2", Value(a));
  ASSERT_EQ(0, a.SetValue("", 0));
  EXPECT_EQ(0u, a.size());
}

}  // namespace
