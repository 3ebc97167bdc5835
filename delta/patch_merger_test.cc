// Tests of the merge: how copies resolve through the chain, how literal
// pieces are joined, and the codes of broken chains.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "delta/delta_file_reader.h"
#include "delta/testing/delta_test_util.h"
#include "delta/patch_merger.h"
#include "delta/signature.h"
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

TEST_F(PatchMergerTest, OnePatchKeepsItsContentAndJoinsAdjacentLiterals) {
  PatchMerger merger;
  ASSERT_EQ(0, Merge({PatchBuilder().Literal("ab").Literal("cd").Copy(1, 2).Literal("e").End()}, &merger));
  EXPECT_EQ(PatchBuilder().Literal("abcd").Copy(1, 2).Literal("e").End(), ReadFile(P("merged")));
  EXPECT_EQ("abcdXYe", ApplyMerged("WXYZ"));
}

TEST_F(PatchMergerTest, CopySpanningTwoCommandsBecomesTwoPieces) {
  // P0 output: "hello" + basis[0..4) = "hello0123"; P1 copies "lo01" and "ell".
  PatchMerger merger;
  ASSERT_EQ(0, Merge({PatchBuilder().Literal("hello").Copy(0, 4).End(),
                      PatchBuilder().Copy(3, 4).Copy(1, 3).End()},
                     &merger));
  const auto& m = merger.merged();
  ASSERT_EQ(3u, m.size());
  // "lo" from P0's literal data (position 1 after the magic, plus 3).
  EXPECT_EQ(1, m[0].is_literal);
  EXPECT_EQ(4u, m[0].offset);
  EXPECT_EQ(2u, m[0].length);
  EXPECT_EQ(0, m[0].patch_index);
  EXPECT_EQ(0, m[1].is_literal);
  EXPECT_EQ(0u, m[1].offset);
  EXPECT_EQ(2u, m[1].length);
  EXPECT_EQ(1, m[2].is_literal);
  EXPECT_EQ(2u, m[2].offset);
  EXPECT_EQ(3u, m[2].length);
  // The literal run after the copy is written as its own command.
  EXPECT_EQ(PatchBuilder().Literal("lo").Copy(0, 2).Literal("ell").End(), ReadFile(P("merged")));
  EXPECT_EQ("lo01ell", ApplyMerged("0123456"));
}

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
  const std::string p0 = PatchBuilder().Literal("abc").Copy(0, 2).End();  // output of 5 bytes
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchMerger merger;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, Merge(c.patches, &merger));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
  }
}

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
  ScopedFsFault fault(FsCall::kWrite, 1, ENOSPC);
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(kIoError, merger.mergeDeltas());
  EXPECT_EQ(ENOSPC, errno);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fault.fired());
}

// Applies the patches P(p0), P(p1), ... one after the other to `basis`;
// returns the last code and the content in *out.
int ApplyInTurn(const std::string& folder, const std::string& basis, size_t count, std::string* out) {
  WriteFile(folder + "/step0", basis);
  for (size_t i = 0; i < count; ++i) {
    DeltaFileReader reader;
    reader.SetFiles(folder + "/step" + std::to_string(i), folder + "/p" + std::to_string(i));
    reader.AddCopyOutput(folder + "/step" + std::to_string(i + 1));
    if (int rc = reader.Read(); rc != 0) return rc;
  }
  *out = ReadFile(folder + "/step" + std::to_string(count));
  return 0;
}

TEST_F(PatchMergerTest, MergeFailsExactlyWhenApplyingInTurnFails) {
  const uint64_t half = uint64_t{1} << 63;
  struct Case {
    const char* name;
    std::vector<std::string> patches;
    int want;  // the merge's code
    bool basis_known = false;
  };
  const Case cases[] = {
      // The output sizes wrap to 3; the copy then points into a "3-byte" output.
      {"copy lengths that wrap", {PatchBuilder().Copy(0, half).Copy(0, half).Literal("abc").End(),
                                  PatchBuilder().Copy(0, 3).End()}, kBadPatch},
      {"literal after a copy of 2^64 - 1", {PatchBuilder().Copy(0, UINT64_MAX).Literal("a").End(),
                                            PatchBuilder().Copy(0, 1).End()}, kBadPatch},
      {"a middle patch reaches past its source, unused later",
       {PatchBuilder().Literal("abc").End(), PatchBuilder().Copy(0, 3).Copy(2, 5).End(),
        PatchBuilder().Copy(0, 3).End()}, kMergeRange},
      {"the first patch reaches past the basis, unused later",
       {PatchBuilder().Copy(0, 3).Copy(8, 3).End(), PatchBuilder().Copy(0, 3).End()}, kMergeRange, true},
      {"an empty copy far past the basis", {PatchBuilder().Copy(half + 5, 0).Copy(0, 2).End(),
                                            PatchBuilder().Copy(1, 1).End()}, kOk, true},
  };
  const std::string basis = "0123456789";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchMerger merger;
    if (c.basis_known) merger.SetBasisSize(basis.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, Merge(c.patches, &merger));
    std::string in_turn;
    const int applied = ApplyInTurn(m_root.root(), basis, c.patches.size(), &in_turn);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.want == kOk, applied == 0);
    if (c.want == kOk) {
      EXPECT_EQ(in_turn, ApplyMerged(basis));
    }
  }
}

TEST_F(PatchMergerTest, ChainPastThePieceBoundFailsForLackOfMemory) {
  // 1,700 one-byte literals, each copied 1,700 times: 2.89 million pieces,
  // more than 64 MiB of them.
  PatchBuilder p0, p1;
  for (int i = 0; i < 1700; ++i) p0.Literal(std::string(1, static_cast<char>('a' + i % 26)));
  for (int i = 0; i < 1700; ++i) p1.Copy(0, 1700);
  PatchMerger merger;
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(kIoError, Merge({p0.End(), p1.End()}, &merger));
  EXPECT_EQ(ENOMEM, errno);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(merger.memory_exhausted());
  EXPECT_NE(std::string::npos, err.find("past the bound of 64 MiB; apply the patches one at a time\n")) << err;
  EXPECT_LE(merger.merged().size() * sizeof(DeltaCommand), kMergePieceBytes);

  // Below the bound nothing changes.
  PatchMerger small;
  EXPECT_EQ(0, Merge({PatchBuilder().Literal("ab").End(), PatchBuilder().Copy(0, 2).Copy(1, 1).End()}, &small));
  EXPECT_FALSE(small.memory_exhausted());
}

TEST_F(PatchMergerTest, LongChainMergesWithinAFewDescriptors) {
  // Each patch keeps the content before it and adds one byte; 200 patches
  // are far more than the 40 descriptors the merge may use.
  const int count = 200;
  std::vector<std::string> patches;
  std::string want = "base";
  for (int i = 0; i < count; ++i) {
    const std::string add(1, static_cast<char>('a' + i % 26));
    patches.push_back(PatchBuilder().Copy(0, want.size()).Literal(add).End());
    want += add;
  }
  for (int i = 0; i < count; ++i) WriteFile(P("p" + std::to_string(i)), patches[i]);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit few = {40, 40};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
    PatchMerger merger;
    for (int i = 0; i < count; ++i) merger.AddPatch(P("p" + std::to_string(i)));
    merger.SetOutput(P("merged"));
    _exit(merger.mergeDeltas() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(want, ApplyMerged("base"));
  // Only the merged patch is left beside the inputs: no scratch patches.
  for (const auto& entry : std::filesystem::directory_iterator(m_root.root())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name[0] == 'p' || name == "merged" || name == "basis" || name == "out") << name;
  }
}

// Whether AddressSanitizer is on: it reserves more address space than a
// limit on it allows, and it ends the program on a failed allocation.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// The address space the process maps now, from /proc/self/status.
uint64_t MappedBytes() {
  const std::string status = ReadFile("/proc/self/status");
  const size_t at = status.find("VmSize:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7)) * 1024;
}

TEST_F(PatchMergerTest, LackOfMemoryIsACodeNotAnException) {
  if (kAddressSanitizer) GTEST_SKIP() << "needs a limit on the address space";
  // A signature of 60 GB (sparse) and a patch of 8 million one-byte copies,
  // whose command list alone needs 256 MB.
  const std::string header = Be32(kSignatureMagic) + Be32(2048) + Be32(16);
  WriteFile(P("huge.sig"), header);
  ASSERT_EQ(0, truncate(P("huge.sig").c_str(), 60'000'000'000));
  std::string copies;
  copies.reserve(3 * 8'000'000);
  const std::string copy = PatchBuilder().Copy(0, 1).WithoutEnd().substr(4);
  for (int i = 0; i < 8'000'000; ++i) copies += copy;
  WriteFile(P("many"), Be32(kDeltaMagic) + copies + std::string(1, '\0'));
  WriteFile(P("one"), PatchBuilder().Literal("x").End());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t limit = MappedBytes() + (rlim_t{128} << 20);
    struct rlimit space = {limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(2);
    Signature sig;
    if (LoadSignature(&sig, P("huge.sig")) != kInvalid) _exit(3);
    PatchMerger merger;
    merger.AddPatch(P("one"));
    merger.AddPatch(P("many"));
    merger.SetOutput(P("merged"));
    if (merger.mergeDeltas() != kIoError || !merger.memory_exhausted()) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
}  // namespace delta
