// Tests of chain application from the merge in memory: the content equals
// applying the patches in turn, whichever outputs take it and however long
// the chain, and failures leave neither the output nor scratch files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "delta/chain_file_reader.h"
#include "delta/checksum.h"
#include "delta/mapped_window.h"
#include "delta/patch_merger.h"
#include "delta/testing/delta_test_util.h"
#include "gtest/gtest.h"

namespace delta {
namespace {

using delta_test::PatchBuilder;
using testing_util::Exists;
using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// One command of a patch, and what it makes of the content before it.
struct Step {
  std::string literal;  // a literal when not empty
  uint64_t offset = 0;  // else a copy
  uint64_t length = 0;
};

std::string Patch(const std::vector<Step>& steps) {
  PatchBuilder b;
  for (const Step& s : steps) s.literal.empty() ? b.Copy(s.offset, s.length) : b.Literal(s.literal);
  return b.End();
}

std::string Applied(const std::string& before, const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps) out += s.literal.empty() ? before.substr(s.offset, s.length) : s.literal;
  return out;
}

std::string Md4Hex(const std::string& data) {
  Md4 md4;
  uint8_t digest[16];
  EXPECT_TRUE(md4.Digest(data.data(), data.size(), digest));
  return HexDigest(digest);
}

class ChainFileReaderTest : public testing::Test {
 protected:
  std::string P(const std::string& name) { return m_root.Path(name); }
  // Writes `chain` as p0, p1, ... and returns their paths.
  std::vector<std::string> WriteChain(const std::vector<std::string>& chain) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < chain.size(); ++i) {
      paths.push_back(P("p" + std::to_string(i)));
      WriteFile(paths.back(), chain[i]);
    }
    return paths;
  }
  void SetUpReader(ChainFileReader* reader, const std::vector<std::string>& paths) {
    reader->SetBasis(P("basis"));
    for (const std::string& p : paths) reader->AddPatch(p);
    reader->SetScratchFolder(m_root.root());
    reader->AddCopyOutput(P("out"));
  }
  // The names in the sandbox other than the basis and the patches.
  std::vector<std::string> SideFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.root())) {
      const std::string name = entry.path().filename();
      const bool patch = name[0] == 'p' && name.find_first_not_of("0123456789", 1) == std::string::npos;
      if (name != "basis" && !patch) names.push_back(name);
    }
    return names;
  }
  SandboxRoot m_root;
};

TEST_F(ChainFileReaderTest, ContentEqualsThePatchesAppliedInTurn) {
  // A basis past one mapped window, so that copies cross window borders at
  // odd offsets of the output; literals above and below the size written at once.
  const uint64_t window = MappedWindow::kWindowSize;
  const std::string basis = RandomBytes(window + 3 * 1048576 + 7, 1);
  const std::string big = RandomBytes(70000, 2);
  const std::vector<std::vector<Step>> edits = {
      {{"", 5, window - 1000}, {"ab"}, {"", window - 999, 3 * 1048576}, {big}, {"", 0, 11}},
      {{"", 2, 4000}, {"x"}, {"", 4001, window}, {"", 7, 1048576 + 3}, {"tail"}},
      {{"", 1, window + 1048576}, {RandomBytes(5000, 3)}, {"", 0, 1}},
  };
  struct Case {
    const char* name;
    size_t length;      // patches in the chain
    bool with_digest;   // a second output: the content passes through memory
  };
  const Case cases[] = {
      {"three patches, mapped basis", 3, false},
      {"three patches, through memory", 3, true},
      {"40 patches, folded in two groups", 40, false},
  };
  WriteFile(P("basis"), basis);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> chain;
    std::string want = basis;
    for (size_t i = 0; i < c.length; ++i) {
      // Past the three edits, each patch keeps the content and adds a byte.
      const std::vector<Step> steps =
          i < edits.size() ? edits[i] : std::vector<Step>{{"", 0, want.size()}, {std::string(1, 'a' + i % 26)}};
      chain.push_back(Patch(steps));
      want = Applied(want, steps);
    }
    const std::vector<std::string> paths = WriteChain(chain);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Few descriptors: a long chain is folded, not opened all at once.
      struct rlimit few = {40, 40};
      if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
      ChainFileReader reader;
      SetUpReader(&reader, paths);
      std::string hex;
      if (c.with_digest) reader.SetDigestOutput(&hex);
      if (reader.Read() != 0) _exit(3);
      _exit(!c.with_digest || hex == Md4Hex(want) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(ReadFile(P("out")) == want);
    EXPECT_EQ(std::vector<std::string>{"out"}, SideFiles());  // no scratch patch stays
    std::filesystem::remove(P("out"));
    for (const std::string& p : paths) std::filesystem::remove(p);
  }
}

TEST_F(ChainFileReaderTest, FailuresGiveTheirCodeAndLeaveNothing) {
  WriteFile(P("basis"), "0123456789");
  const std::string keep_all = PatchBuilder().Copy(0, 10).End();
  struct Case {
    const char* name;
    std::vector<std::string> chain;  // empty: no patches
    int want;
    bool memory_exhausted = false;
    size_t piece_limit = 0;
  };
  const Case cases[] = {
      {"no patches", {}, kInvalid},
      {"first patch past the basis, unused later",
       {PatchBuilder().Copy(0, 3).Copy(8, 3).End(), PatchBuilder().Copy(0, 3).End()}, kMergeRange},
      {"copy past the previous output", {keep_all, PatchBuilder().Copy(5, 6).End()}, kMergeRange},
      {"truncated literal", {keep_all, PatchBuilder().Raw("\x05" "ab").WithoutEnd()}, kIoError},
      {"piece bound reached", {keep_all, PatchBuilder().Copy(0, 5).Copy(5, 5).End()}, kIoError, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaultMergePieceLimit(c.piece_limit);
    ChainFileReader reader;
    SetUpReader(&reader, WriteChain(c.chain));
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, reader.Read());
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.memory_exhausted, reader.memory_exhausted());
    EXPECT_FALSE(Exists(P("out")));
    EXPECT_TRUE(SideFiles().empty());
  }
  SetDefaultMergePieceLimit(0);
}

}  // namespace
}  // namespace delta
