// Byte compatibility with rdiff (MD4 strong sums, rsync rolling sum): our
// signatures equal rdiff's, each side applies the other's deltas, a merged
// chain equals rdiff applying the chain one patch at a time, and a reverse
// patch restores the basis.
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "delta/delta_file_reader.h"
#include "delta/testing/delta_test_util.h"
#include "delta/delta_writer.h"
#include "delta/patch_merger.h"
#include "delta/signature_writer.h"
#include "delta/simple_file_reader.h"
#include "gtest/gtest.h"

namespace delta {
namespace {

using delta_test::Q;
using delta_test::RdiffSignature;
using delta_test::Rearranged;
using delta_test::Sh;
using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// This builds a signature of `basis` with the given block and strong sum lengths and returns the
// reader's code.
int MakeSignature(const std::string& basis, const std::string& sig, uint32_t block, uint32_t strong) {
  SimpleFileReader reader;
  reader.SetSource(basis);
  reader.SetSignatureOutput(sig, block, strong);
  return reader.Read();
}

// This builds a delta that turns the content behind `sig` into `newfile`.
int MakeDelta(const std::string& sig, const std::string& newfile, const std::string& out) {
  SimpleFileReader reader;
  reader.SetSource(newfile);
  reader.SetDeltaOutput(out, sig);
  return reader.Read();
}

// When `reverse` is given, the reader also writes a patch that turns `out` back into `basis`,
// which ReversePatchRestoresTheBasis checks.
int Apply(const std::string& basis, const std::string& patch, const std::string& out,
          const std::string& reverse = "") {
  DeltaFileReader reader;
  reader.SetFiles(basis, patch);
  reader.AddCopyOutput(out);
  if (!reverse.empty()) reader.SetReversePatch(reverse);
  return reader.Read();
}

struct Content {
  const char* name;
  std::string bytes;
};

// Contents around a block length of 1024.
std::vector<Content> Contents() {
  const std::string random = RandomBytes(200000, 11);
  std::string repeats = RandomBytes(5000, 12);
  // The right side is built from the original 5000 bytes: 5000 + 3000 + 5000 = 13000 bytes,
  // appended to make 18000. The result holds the first 5000 bytes four times, three of them whole.
  repeats += repeats + repeats.substr(100, 3000) + repeats;
  // The sizes are set against a 1024-byte block. 4096 is exactly four blocks, 4099 leaves a 3-byte
  // tail, and the last content spans several MiB with a 517-byte remainder.
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"exact block multiple", RandomBytes(4 * 1024, 13)},
      {"short tail", RandomBytes(4 * 1024 + 3, 14)},
      {"random", random},
      {"repeats", repeats},
      {"moved blocks", Rearranged(random, 15)},
      {"several MiB", RandomBytes(3 * 1048576 + 517, 16)},
  };
}

class RdiffCompatTest : public testing::Test {
 protected:
  void SetUp() override {
    // The whole fixture compares against the rdiff command, so without it every test is skipped
    // rather than failed.
    if (!Sh("rdiff --version >/dev/null 2>&1")) GTEST_SKIP() << "rdiff is not installed";
  }
  SandboxRoot m_root;
  std::string P(const std::string& name) { return m_root.Path(name); }
};

TEST_F(RdiffCompatTest, SignatureIsByteIdenticalToRdiff) {
  // 56 and 120 bytes: a block whose MD4 padding takes a second 64-byte
  // piece, on its own and after a whole one (the vector lanes pad per lane).
  const std::pair<uint32_t, uint32_t> params[] = {{2048, 8}, {1024, 16}, {7, 1}, {65536, 4}, {56, 16}, {120, 12}};
  for (const Content& c : Contents()) {
    WriteFile(P("basis"), c.bytes);
    for (auto [block, strong] : params) {
      if (block < 64 && c.bytes.size() > 300000) continue;  // keeps the run short; covered on smaller files
      SCOPED_TRACE(std::string(c.name) + " -b " + std::to_string(block) + " -S " + std::to_string(strong));
      ASSERT_EQ(0, MakeSignature(P("basis"), P("ours.sig"), block, strong));
      ASSERT_TRUE(Sh(RdiffSignature(P("basis"), P("rdiff.sig"), block, strong)));
      EXPECT_TRUE(ReadFile(P("ours.sig")) == ReadFile(P("rdiff.sig")));
    }
  }
}

TEST_F(RdiffCompatTest, DeltasAreAppliedBothWays) {
  const std::vector<Content> contents = Contents();
  for (const Content& old_c : contents) {
    // Each old content goes to the random one, the moved blocks, a single byte, and itself
    // unchanged.
    for (const Content& new_c : {contents[4], contents[6], contents[1], old_c}) {
      SCOPED_TRACE(std::string(old_c.name) + " -> " + new_c.name);
      WriteFile(P("old"), old_c.bytes);
      WriteFile(P("new"), new_c.bytes);
      // Both directions use the same rdiff signature with 1024-byte blocks and 8-byte strong sums,
      // so any difference comes from the delta writers.
      ASSERT_TRUE(Sh(RdiffSignature(P("old"), P("sig"), 1024, 8)));
      // Our delta, rdiff's patch.
      ASSERT_EQ(0, MakeDelta(P("sig"), P("new"), P("ours.delta")));
      ASSERT_TRUE(Sh("rdiff -f patch " + Q(P("old")) + " " + Q(P("ours.delta")) + " " + Q(P("by_rdiff"))));
      EXPECT_TRUE(ReadFile(P("by_rdiff")) == new_c.bytes);
      // rdiff's delta, our patch.
      ASSERT_TRUE(Sh("rdiff -f delta " + Q(P("sig")) + " " + Q(P("new")) + " " + Q(P("rdiff.delta"))));
      ASSERT_EQ(0, Apply(P("old"), P("rdiff.delta"), P("by_us")));
      EXPECT_TRUE(ReadFile(P("by_us")) == new_c.bytes);
    }
  }
}

TEST_F(RdiffCompatTest, MergedChainEqualsRdiffAppliedOneByOne) {
  // This makes six versions: 300000 random bytes followed by five rearrangements of the one
  // before, which gives five deltas, d0 to d4.
  std::vector<std::string> versions = {RandomBytes(300000, 21)};
  for (unsigned i = 1; i <= 5; ++i) versions.push_back(Rearranged(versions.back(), 30 + i));
  PatchMerger merger;
  for (size_t i = 0; i + 1 < versions.size(); ++i) {
    std::string n = std::to_string(i);
    WriteFile(P("v" + n), versions[i]);
    WriteFile(P("next"), versions[i + 1]);
    // 512 << (i % 3) cycles through block lengths 512, 1024 and 2048, so i = 3 and i = 4 use 512
    // and 1024 again.
    ASSERT_TRUE(Sh(RdiffSignature(P("v" + n), P("sig"), 512 << (i % 3), 8)));
    // Alternate who writes the deltas of the chain.
    if (i % 2 == 0) {
      // d0, d2 and d4 are ours, and d1 and d3 are rdiff's, so the merge reads deltas from both
      // writers.
      ASSERT_EQ(0, MakeDelta(P("sig"), P("next"), P("d" + n)));
    } else {
      ASSERT_TRUE(Sh("rdiff -f delta " + Q(P("sig")) + " " + Q(P("next")) + " " + Q(P("d" + n))));
    }
    merger.AddPatch(P("d" + n));
  }
  merger.SetOutput(P("merged"));
  // Five patches fit in one group of kMergeGroupSize, so this merge needs no scratch file.
  ASSERT_EQ(0, merger.mergeDeltas());
  // rdiff, one patch after the other.
  std::string current = P("v0");
  for (size_t i = 0; i + 1 < versions.size(); ++i) {
    std::string out = P("seq" + std::to_string(i));
    ASSERT_TRUE(Sh("rdiff -f patch " + Q(current) + " " + Q(P("d" + std::to_string(i))) + " " + Q(out)));
    current = out;
  }
  // This first proves that rdiff's step-by-step result is the last version, so the comparisons
  // that follow have a sound reference.
  ASSERT_TRUE(ReadFile(current) == versions.back());
  ASSERT_EQ(0, Apply(P("v0"), P("merged"), P("by_us")));
  EXPECT_TRUE(ReadFile(P("by_us")) == versions.back());
  // rdiff must also accept the merged patch, which checks its encoding as well as its content.
  ASSERT_TRUE(Sh("rdiff -f patch " + Q(P("v0")) + " " + Q(P("merged")) + " " + Q(P("merged_by_rdiff"))));
  EXPECT_TRUE(ReadFile(P("merged_by_rdiff")) == versions.back());
}

TEST_F(RdiffCompatTest, ReversePatchRestoresTheBasis) {
  for (const Content& c : Contents()) {
    SCOPED_TRACE(c.name);
    WriteFile(P("old"), c.bytes);
    WriteFile(P("new"), Rearranged(c.bytes, 40));
    ASSERT_TRUE(Sh(RdiffSignature(P("old"), P("sig"), 256, 8)));
    ASSERT_TRUE(Sh("rdiff -f delta " + Q(P("sig")) + " " + Q(P("new")) + " " + Q(P("delta"))));
    // The reverse patch is written while the delta is applied, then applied by rdiff and by us to
    // the output, and each must give back the old content.
    ASSERT_EQ(0, Apply(P("old"), P("delta"), P("out"), P("reverse")));
    ASSERT_TRUE(ReadFile(P("out")) == ReadFile(P("new")));
    ASSERT_TRUE(Sh("rdiff -f patch " + Q(P("out")) + " " + Q(P("reverse")) + " " + Q(P("back_rdiff"))));
    EXPECT_TRUE(ReadFile(P("back_rdiff")) == c.bytes);
    ASSERT_EQ(0, Apply(P("out"), P("reverse"), P("back_us")));
    EXPECT_TRUE(ReadFile(P("back_us")) == c.bytes);
  }
}

// Feeds `content` to `out` in chunks of `chunk` bytes, as a reader would.
void Feed(ContentOutput* out, const std::string& content, size_t chunk) {
  ASSERT_EQ(0, out->Open());
  for (size_t at = 0; at < content.size(); at += chunk) {
    size_t n = std::min(chunk, content.size() - at);
    ASSERT_EQ(0, out->Write(reinterpret_cast<const uint8_t*>(content.data()) + at, n));
    ASSERT_EQ(0, out->Flush());
  }
  ASSERT_EQ(0, out->Finish());
}

TEST_F(RdiffCompatTest, WritersGiveTheSameResultAtEveryChunkSize) {
  const uint32_t block = 64;
  const std::string old_content = RandomBytes(20000, 50);
  const std::string new_content = Rearranged(old_content, 51);
  WriteFile(P("old"), old_content);
  WriteFile(P("new"), new_content);
  ASSERT_TRUE(Sh(RdiffSignature(P("old"), P("rdiff.sig"), block, 8)));
  // The sizes straddle the 64-byte block. 1048576 is larger than the 20000-byte content, so that
  // case is fed in a single write.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{block - 1}, size_t{block},
                       size_t{block + 1}, size_t{1048576}}) {
    SCOPED_TRACE(chunk);
    SignatureWriter sig(P("ours.sig"), block, 8);
    Feed(&sig, old_content, chunk);
    EXPECT_TRUE(ReadFile(P("ours.sig")) == ReadFile(P("rdiff.sig")));
    DeltaWriter delta(P("ours.delta"), P("rdiff.sig"));
    Feed(&delta, new_content, chunk);
    ASSERT_TRUE(Sh("rdiff -f patch " + Q(P("old")) + " " + Q(P("ours.delta")) + " " + Q(P("out"))));
    EXPECT_TRUE(ReadFile(P("out")) == new_content);
  }
}

TEST_F(RdiffCompatTest, UnchangedContentBecomesCopiesAndATailLiteralAtAnyChunking) {
  const uint32_t block = 64;
  // 6405 bytes is 100 whole 64-byte blocks, 6400 bytes in all, followed by a 5-byte tail that no
  // signature block can match.
  const std::string content = RandomBytes(64 * 100 + 5, 60);
  WriteFile(P("old"), content);
  ASSERT_TRUE(Sh(RdiffSignature(P("old"), P("sig"), block, 8)));
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{block - 1}, size_t{block + 1}, size_t{1048576}}) {
    SCOPED_TRACE(chunk);
    DeltaWriter delta(P("delta"), P("sig"));
    Feed(&delta, content, chunk);
    // One copy of all whole blocks (0x4A: 1-byte offset, 2-byte length 6400),
    // then a 5-byte literal of the tail, then the end command.
    std::string want = delta_test::PatchBuilder().Copy(0, 6400).Literal(content.substr(6400)).End();
    EXPECT_TRUE(ReadFile(P("delta")) == want);
  }
}

}  // namespace
}  // namespace delta
