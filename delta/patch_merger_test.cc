// Tests of the merge: how copies resolve through the chain, how literal
// pieces are joined, and the codes of broken chains.
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "delta/delta_file_reader.h"
#include "delta/testing/delta_test_util.h"
#include "delta/patch_merger.h"
#include "fsutil/fs_fault.h"
#include "gtest/gtest.h"

namespace delta {
namespace {

using delta_test::Be32;
using delta_test::PatchBuilder;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

class PatchMergerTest : public testing::Test {
 protected:
  std::string P(const std::string& name) { return m_root.Path(name); }
  // Writes the patches, merges them into "merged"; returns the code.
  int Merge(const std::vector<std::string>& patches, PatchMerger* merger) {
    for (size_t i = 0; i < patches.size(); ++i) {
      WriteFile(P("p" + std::to_string(i)), patches[i]);
      merger->AddPatch(P("p" + std::to_string(i)));
    }
    merger->SetOutput(P("merged"));
    return merger->mergeDeltas();
  }
  std::string ApplyMerged(const std::string& basis) {
    WriteFile(P("basis"), basis);
    DeltaFileReader reader;
    reader.SetFiles(P("basis"), P("merged"));
    reader.AddCopyOutput(P("out"));
    EXPECT_EQ(0, reader.Read());
    return ReadFile(P("out"));
  }
  SandboxRoot m_root;
};

// With a single patch, Resolve keeps each command at level 0, so the pieces are the patch's own
// commands. WriteOutput then joins the adjacent literals "ab" and "cd" into one 4-byte literal and
// leaves the copy as it is. Applied to "WXYZ", Copy(1, 2) yields "XY", so the output is "abcd" +
// "XY" + "e".
TEST_F(PatchMergerTest, OnePatchKeepsItsContentAndJoinsAdjacentLiterals) {
  PatchMerger merger;
  ASSERT_EQ(0, Merge({PatchBuilder().Literal("ab").Literal("cd").Copy(1, 2).Literal("e").End()}, &merger));
  EXPECT_EQ(PatchBuilder().Literal("abcd").Copy(1, 2).Literal("e").End(), ReadFile(P("merged")));
  EXPECT_EQ("abcdXYe", ApplyMerged("WXYZ"));
}

// P1's Copy(3, 4) covers bytes 3..6 of P0's output. In P0's literal, skip 3 and take 2 gives "lo".
// In P0's copy, skip 0 and take 2 gives basis bytes 0..1. Copy(1, 3) falls inside the literal
// alone, which gives "ell".
TEST_F(PatchMergerTest, CopySpanningTwoCommandsBecomesTwoPieces) {
  // P0 output: "hello" + basis[0..4) = "hello0123"; P1 copies "lo01" and "ell".
  PatchMerger merger;
  ASSERT_EQ(0, Merge({PatchBuilder().Literal("hello").Copy(0, 4).End(),
                      PatchBuilder().Copy(3, 4).Copy(1, 3).End()},
                     &merger));
  const DeltaCommandList& m = merger.merged();
  ASSERT_EQ(3u, m.size());
  // "lo" from P0's literal data (position 1 after the magic, plus 3).
  EXPECT_EQ(1, m[0].is_literal);
  EXPECT_EQ(4u, m[0].offset);
  EXPECT_EQ(2u, m[0].length);
  EXPECT_EQ(0, m[0].patch_index);
  // The copy piece resolves to level 0 and keeps P0's basis offset 0, with the 2 bytes taken.
  EXPECT_EQ(0, m[1].is_literal);
  EXPECT_EQ(0u, m[1].offset);
  EXPECT_EQ(2u, m[1].length);
  // "ell" comes from the same P0 literal with skip 1, so its offset is 1 + 1 = 2, counted after
  // the magic as for m[0].
  EXPECT_EQ(1, m[2].is_literal);
  EXPECT_EQ(2u, m[2].offset);
  EXPECT_EQ(3u, m[2].length);
  // The literal run after the copy is written as its own command.
  EXPECT_EQ(PatchBuilder().Literal("lo").Copy(0, 2).Literal("ell").End(), ReadFile(P("merged")));
  // Basis "0123456" gives "lo" + "01" + "ell".
  EXPECT_EQ("lo01ell", ApplyMerged("0123456"));
}

// "E" is P1's byte 4. That lies in P1's Copy(1, 2) at skip 1, which is P0's byte 2, the start of
// P0's Copy(4, 4), so it becomes basis Copy(4, 1). "GH" is P1's bytes 0..1, which are P0's bytes
// 4..5, skip 2 into Copy(4, 4), so it becomes Copy(6, 2).
TEST_F(PatchMergerTest, ThreeLevelsResolveToTheBasisAndLaterLiterals) {
  // basis "ABCDEFGH"; P0 -> "xyEFGHAB"; P1 -> "GH" + "q" + "yE"; P2 -> "EqGHz" .
  PatchMerger merger;
  ASSERT_EQ(0, Merge({PatchBuilder().Literal("xy").Copy(4, 4).Copy(0, 2).End(),
                      PatchBuilder().Copy(4, 2).Literal("q").Copy(1, 2).End(),
                      PatchBuilder().Copy(4, 1).Copy(2, 1).Copy(0, 2).Literal("z").End()},
                     &merger));
  EXPECT_EQ("EqGHz", ApplyMerged("ABCDEFGH"));
  // E (basis copy), q (P1 literal), GH (basis copy), z (P2 literal): the two
  // literals are separated by copies, so nothing joins.
  EXPECT_EQ(PatchBuilder().Copy(4, 1).Literal("q").Copy(6, 2).Literal("z").End(), ReadFile(P("merged")));
}

TEST_F(PatchMergerTest, BrokenChainsGiveTheirCodes) {
  struct Case {
    const char* name;
    std::vector<std::string> patches;
    int want;
    const char* message;
  };
  // "abc" plus two basis bytes makes an output of 5 bytes, so offset 5 is one past its end.
  const std::string p0 = PatchBuilder().Literal("abc").Copy(0, 2).End();  // output of 5 bytes
  // For each copy case, ParseInput checks the second patch's copies against the first patch's
  // output size. A zero-length copy passes that check and is dropped by Resolve, so Copy(5, 0) is
  // accepted.
  const Case cases[] = {
      {"copy starts past the previous output", {p0, PatchBuilder().Copy(5, 1).End()}, kMergeRange, ""},
      {"copy runs past the previous output", {p0, PatchBuilder().Copy(3, 3).End()}, kMergeRange, ""},
      {"copy from an empty output", {PatchBuilder().End(), PatchBuilder().Copy(0, 1).End()}, kMergeRange, ""},
      {"empty copy at the end of the previous output", {p0, PatchBuilder().Copy(5, 0).Copy(0, 1).End()}, kOk, ""},
      {"second patch has a bad magic", {p0, Be32(kSignatureMagic)}, kBadPatch, "): invalid patch1 (72730136)\n"},
      {"first patch without end", {PatchBuilder().Literal("abc").WithoutEnd(), p0}, kIoError,
       "): expect command byte\n"},
      {"literal data cut short", {PatchBuilder().Raw("\x05" "ab").WithoutEnd()}, kIoError, "): fd_bio_read: "},
      {"reserved byte", {PatchBuilder().Raw("\x60").End()}, kBadPatch, "): unexpected kind: 3\n"},
  };
  // Each case builds a new merger, so no inputs or pieces carry over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchMerger merger;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, Merge(c.patches, &merger));
    std::string err = testing::internal::GetCapturedStderr();
    // An empty message is found at position 0 of any capture, so those cases check only the code.
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
  }
}

// The first block has no patches, so Run returns kInvalid before it opens anything. The second
// fails in OpenInput. In the third the flag is already set, so ParseInput stops at the first check
// of its loop.
TEST_F(PatchMergerTest, MissingInputsAndCancelAreReported) {
  {
    PatchMerger merger;
    merger.SetOutput(P("merged"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(kInvalid, merger.mergeDeltas());
    (void)testing::internal::GetCapturedStderr();
  }
  {
    PatchMerger merger;
    merger.AddPatch(P("missing"));
    merger.SetOutput(P("merged"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(kIoError, merger.mergeDeltas());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("): fd_open_read: No such file or directory (2)\n")) << err;
  }
  {
    PatchMerger merger;
    int32_t cancel = 1;
    merger.SetCancelFlag(&cancel);
    EXPECT_EQ(kCancelled, Merge({PatchBuilder().Literal("a").End()}, &merger));
  }
}

TEST_F(PatchMergerTest, NoSpaceWhileWritingTheOutputIsAnIoErrorWithErrno) {
  PatchMerger merger;
  for (int i = 0; i < 2; ++i) WriteFile(P("p" + std::to_string(i)), PatchBuilder().Literal("abc").End());
  merger.AddPatch(P("p0"));
  merger.AddPatch(P("p1"));
  merger.SetOutput(P("merged"));
  // This injects an ENOSPC failure on a write for the duration of the scope, and the test's last
  // line confirms that it fired.
  ScopedFsFault fault(FsCall::kWrite, 1, ENOSPC);
  testing::internal::CaptureStderr();
  // errno is cleared first, so ENOSPC afterwards can only come from the merge. That shows
  // FinishPatch and the failing stream leave errno in place.
  errno = 0;
  EXPECT_EQ(kIoError, merger.mergeDeltas());
  EXPECT_EQ(ENOSPC, errno);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fault.fired());
}

}  // namespace
}  // namespace delta
