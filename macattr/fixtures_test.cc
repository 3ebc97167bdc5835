// The AppleDouble files captured from macOS, read against the facts a separate
// decoder recorded in testdata/expected.json, and carried to side files and back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "macattr/ad_utility.h"
#include "macattr/file_converter.h"
#include "macattr/side_files.h"
#include "macattr/testing/test_support.h"

namespace {

using macattr_test::Hex;
using macattr_test::LogCapture;
using macattr_test::TestDataDir;
using testing::HasSubstr;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// Hex digest of the bytes; EVP_Digest returns 1 on success and reports the digest length in size,
// 32 for SHA-256.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(1, EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr));
  return Hex(std::string(reinterpret_cast<char*>(digest), size));
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Parses testdata/expected.json, which must hold the facts for seven fixtures.
Json::Value Expected() {
  std::ifstream in(TestDataDir() + "/expected.json");
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
  EXPECT_EQ(7u, root.size());
  return root;
}

// A default filter, the kind a plain AppleDoubleConverter uses, decides which recorded attributes
// a reader should drop.
bool Filtered(const std::string& name) { return ConvertFilter().ShouldSkip(name); }

// Checks `m` against the recorded facts of one file; `all` when the filter
// kept everything.
void ExpectFacts(const Json::Value& facts, const MacAttribute& m, bool all) {
  // The Finder information is always compared as 32 bytes, even when it is all zero.
  EXPECT_EQ(facts["finder_info_hex"].asString(), Hex(Bytes(m.finder_info().data(), FinderInfo::kSize)));
  const Json::Value& fork = facts["resource_fork"];
  EXPECT_EQ(fork["length"].asUInt(), m.resource_fork().size());
  EXPECT_EQ(fork["sha256"].asString(), Sha256Hex(Bytes(m.resource_fork().data(), m.resource_fork().size())));
  // The recorded attributes in file order, minus those the default filter drops unless all is set;
  // the converter must yield them in the same order.
  std::vector<const Json::Value*> want;
  for (const Json::Value& a : facts["attrs"]) {
    if (all || !Filtered(a["name"].asString())) want.push_back(&a);
  }
  ASSERT_EQ(want.size(), m.Count());
  for (size_t i = 0; i < want.size(); ++i) {
    const Json::Value& a = *want[i];
    const ExtendedAttribute& got = m.attributes()[i];
    SCOPED_TRACE(a["name"].asString());
    EXPECT_EQ(a["name"].asString(), got.name());
    EXPECT_EQ(a["value_length"].asUInt(), got.size());
    EXPECT_EQ(a["value_sha256"].asString(), Sha256Hex(Bytes(got.value())));
    // Only some facts carry the whole value in hex; the rest are checked by length and digest
    // alone.
    if (a.isMember("value_hex")) {
      EXPECT_EQ(a["value_hex"].asString(), Hex(Bytes(got.value())));
    }
  }
}

class FixturesTest : public ::testing::Test {
 protected:
  static std::string Fixture(const Json::Value& facts) { return TestDataDir() + "/" + facts["file"].asString(); }
  SandboxRoot root;
};

TEST_F(FixturesTest, ReaderYieldsTheRecordedFacts) {
  LogCapture log(root);
  for (const Json::Value& facts : Expected()) {
    SCOPED_TRACE(facts["file"].asString());
    // The size is checked first, so a changed fixture is caught before its facts are compared.
    ASSERT_EQ(facts["size"].asUInt64(), ReadFile(Fixture(facts)).size());
    AppleDoubleConverter converter;
    MacAttribute m;
    ASSERT_EQ(0, converter.ReadAppleDouble(Fixture(facts), &m));
    ExpectFacts(facts, m, false);

    AppleDoubleConverter raw;
    raw.SetFilter(std::make_unique<KeepAllFilter>());
    MacAttribute all;
    ASSERT_EQ(0, raw.ReadAppleDouble(Fixture(facts), &all));
    ExpectFacts(facts, all, true);
  }
  // Only the default-filter reads log these names, so the fixtures must contain both.
  EXPECT_THAT(log.Text(), HasSubstr("): skipping extended attribute 'com.apple.quarantine'\n"));
  EXPECT_THAT(log.Text(), HasSubstr("): skipping extended attribute 'com.apple.acl.text'\n"));
}

TEST_F(FixturesTest, SideFilesAndBackLoseNothing) {
  // Only errors are captured.
  LogCapture log(root, Logger::kError);
  for (const Json::Value& facts : Expected()) {
    SCOPED_TRACE(facts["file"].asString());
    const std::string item = root.Path(facts["file"].asString() + ".item");
    WriteFile(item, "content");
    // Splits the fixture into the item's EA stream and resource-fork side files.
    ASSERT_EQ(0, Mac2OrvaEAConvert(Fixture(facts), item));
    const SideFiles files = SideFilesOf(item);
    EXPECT_TRUE(testing_util::Exists(files.ea_stream));
    EXPECT_TRUE(testing_util::Exists(files.resource_fork));

    const std::string back = root.Path(facts["file"].asString() + ".back");
    ASSERT_EQ(0, Orva2MacEAConvert(item, back));
    // No output file from the reverse conversion means nothing was kept.
    if (!testing_util::Exists(back)) {
      // Nothing survived the filter: no attribute kept, no Finder information, no fork.
      MacAttribute m;
      ASSERT_EQ(0, AppleDoubleConverter().ReadAppleDouble(Fixture(facts), &m));
      EXPECT_TRUE(m.IsEmpty());
      // Exactly one fixture is expected to lose everything.
      EXPECT_EQ("libarchive_zip_mac_metadata.bin", facts["file"].asString());
      continue;
    }
    AppleDoubleConverter converter;
    MacAttribute m;
    ASSERT_EQ(0, converter.ReadAppleDouble(back, &m));
    ExpectFacts(facts, m, false);

    // Once more through the side files: the second AppleDouble file is the
    // first, byte for byte.
    const std::string item2 = root.Path(facts["file"].asString() + ".item2");
    WriteFile(item2, "");
    ASSERT_EQ(0, Mac2OrvaEAConvert(back, item2));
    const std::string back2 = root.Path(facts["file"].asString() + ".back2");
    ASSERT_EQ(0, Orva2MacEAConvert(item2, back2));
    // Converting an already converted file must be stable: the output is byte-identical.
    EXPECT_EQ(ReadFile(back), ReadFile(back2));
  }
}

TEST_F(FixturesTest, EveryTruncationFailsOrKeepsTheForkBytesPresent) {
  LogCapture log(root, 0);  // thousands of expected failures; keep the log empty
  const std::string path = root.Path("cut");
  for (const Json::Value& facts : Expected()) {
    SCOPED_TRACE(facts["file"].asString());
    const std::string whole = ReadFile(Fixture(facts));
    // What the reader needs in full: the entries and every kept value.
    size_t needed = 82;
    if (facts["has_attr_block"].asBool()) needed = facts["attr_entries_end"].asUInt();
    for (const Json::Value& a : facts["attrs"]) {
      if (!Filtered(a["name"].asString())) {
        needed = std::max<size_t>(needed, a["value_offset"].asUInt() + a["value_length"].asUInt());
      }
    }
    const size_t fork_offset = facts["resource_fork"]["offset"].asUInt();
    const size_t fork_length = facts["resource_fork"]["length"].asUInt();
    for (size_t n = 0; n < whole.size(); ++n) {
      SCOPED_TRACE(n);
      std::remove(path.c_str());  // a fresh file: rewriting a truncated one forces it to disk
      WriteFile(path, whole.substr(0, n));
      AppleDoubleConverter converter;
      MacAttribute m;
      const int rc = converter.ReadAppleDouble(path, &m);
      // Any file shorter than that must fail to read.
      if (n < needed) {
        ASSERT_EQ(-1, rc);
        continue;
      }
      ASSERT_EQ(0, rc);
      // The fork keeps whatever of it lies before n; e.g. a fork at 169 of length 4 with n = 171
      // keeps 2 bytes, and n at or before the offset keeps none.
      const size_t present = n > fork_offset ? std::min(n - fork_offset, fork_length) : 0;
      EXPECT_EQ(whole.substr(fork_offset, present), Bytes(m.resource_fork().data(), m.resource_fork().size()));
    }
  }
}

}  // namespace
