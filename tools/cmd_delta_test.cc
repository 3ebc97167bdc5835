// End-to-end tests of `vesk delta` against rdiff: identical signatures,
// deltas and patches accepted both ways, chains merged before application,
// reverse patches, and failures that leave no output behind.
#include <algorithm>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "gtest/gtest.h"

namespace {

using testing_util::Exists;
using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::RunCommand;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// Drives the built `vesk delta` binary and the installed rdiff through the shell inside a sandbox
// folder, then compares the files each one writes byte for byte. Q single-quotes a path so the
// shell passes it as one word. The fixture's SetUp runs before each test and skips it when rdiff
// is missing. P, Vesk and Rdiff then build command lines whose files all live below the sandbox
// root. Some patches come from rdiff runs on random data changed by Edit, and others are assembled
// byte by byte so a test controls every command they hold.
std::string Q(const std::string& s) { return "'" + s + "'"; }

class VeskDeltaTest : public testing::Test {
 protected:
  void SetUp() override {
    // RunCommand returns the exit status, so any nonzero result from `rdiff --version` skips the
    // test rather than failing every rdiff step later.
    if (RunCommand("rdiff --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "rdiff is not installed";
  }
  // Each file name is resolved below the sandbox root, so tests can reuse short names such as
  // "out" without touching anything else.
  std::string P(const std::string& name) { return m_root.Path(name); }
  // Runs `vesk delta ARGS`; standard error goes to *err when given.
  int Vesk(const std::string& args, std::string* err = nullptr) {
    // Standard error always goes to the sandbox file "stderr", which is overwritten on every run,
    // so *err holds only this run's messages.
    std::string cmd = std::string(TESSARINE_BIN_DIR) + "/vesk delta " + args + " 2>" + Q(P("stderr"));
    int rc = RunCommand(cmd);
    if (err) *err = ReadFile(P("stderr"));
    return rc;
  }
  // Returns true only on exit status 0; rdiff's own messages are discarded, and -f lets rdiff
  // overwrite files reused across loop iterations, such as "rsig" and "s".
  bool Rdiff(const std::string& args) { return RunCommand("rdiff -f " + args + " 2>/dev/null") == 0; }
  // A version with some bytes changed, some inserted and a block moved.
  static std::string Edit(const std::string& s, unsigned seed) {
    // For a 300,000-byte input: bytes 0–99,999, then 100 random bytes, then bytes 150,000 to the
    // end, then bytes 100,000–149,999 moved to the end, for 300,100 bytes in all.
    std::string out = s.substr(0, s.size() / 3) + RandomBytes(100, seed) + s.substr(s.size() / 2) +
                      s.substr(s.size() / 3, s.size() / 6);
    // The size guard keeps index 4000 in range for short inputs; for the sizes used here it falls
    // inside the leading third, so one copied byte also changes.
    if (out.size() > 5000) out[4000] ^= 0x55;
    return out;
  }
  SandboxRoot m_root;
};

// The help text must reach standard output (captured into out) and mention the signature
// subcommand.
TEST_F(VeskDeltaTest, HelpExitsZero) {
  std::string out;
  EXPECT_EQ(0, RunCommand(std::string(TESSARINE_BIN_DIR) + "/vesk delta --help", &out));
  EXPECT_NE(std::string::npos, out.find("vesk delta signature"));
}

TEST_F(VeskDeltaTest, SignatureDeltaAndPatchWorkWithRdiff) {
  // Both versions depend only on their seeds, so every run compares the same data.
  const std::string old_content = RandomBytes(300000, 1), new_content = Edit(old_content, 2);
  WriteFile(P("old"), old_content);
  WriteFile(P("new"), new_content);
  struct Params {
    const char* ours;
    const char* theirs;
  };
  // Each pair gives vesk's options and the rdiff options expected to produce an identical
  // signature. The first pair pins vesk's defaults to block size 2048 with 8-byte strong sums, and
  // the third shows the default block size still applies when only -S is given.
  for (Params p : {Params{"", "-b 2048 -S 8"}, Params{"-b 777 -S 16", "-b 777 -S 16"}, Params{"-S 3", "-b 2048 -S 3"}}) {
    SCOPED_TRACE(p.ours);
    ASSERT_EQ(0, Vesk(std::string("signature ") + p.ours + " " + Q(P("old")) + " " + Q(P("sig"))));
    // -H md4 -R rollsum makes rdiff use the strong and rolling sums that vesk's signatures must
    // match byte for byte.
    ASSERT_TRUE(Rdiff(std::string("signature ") + p.theirs + " -H md4 -R rollsum " + Q(P("old")) + " " + Q(P("rsig"))));
    // Compared as a bool so that a mismatch does not print hundreds of kilobytes of binary data.
    EXPECT_TRUE(ReadFile(P("sig")) == ReadFile(P("rsig")));
  }
  // "sig" still holds the last loop's -S 3 signature, so both deltas below are built from short
  // strong sums.
  ASSERT_EQ(0, Vesk("delta " + Q(P("sig")) + " " + Q(P("new")) + " " + Q(P("delta"))));
  ASSERT_TRUE(Rdiff("patch " + Q(P("old")) + " " + Q(P("delta")) + " " + Q(P("by_rdiff"))));
  EXPECT_TRUE(ReadFile(P("by_rdiff")) == new_content);
  ASSERT_TRUE(Rdiff("delta " + Q(P("sig")) + " " + Q(P("new")) + " " + Q(P("rdelta"))));
  ASSERT_EQ(0, Vesk("patch " + Q(P("old")) + " " + Q(P("rdelta")) + " " + Q(P("by_us"))));
  EXPECT_TRUE(ReadFile(P("by_us")) == new_content);
}

TEST_F(VeskDeltaTest, ChainIsMergedThenAppliedAndReversed) {
  // v[0] is 200,000 random bytes, and each later version is an Edit of the one before it with its
  // own seed.
  std::vector<std::string> v = {RandomBytes(200000, 3)};
  std::string patches;
  for (unsigned i = 1; i <= 4; ++i) {
    v.push_back(Edit(v.back(), 10 + i));
    std::string n = std::to_string(i);
    WriteFile(P("v" + std::to_string(i - 1)), v[i - 1]);
    WriteFile(P("v" + n), v[i]);
    // The signature of the previous version is rebuilt into "s" each step, so d_i turns v_{i-1}
    // into v_i and the four patches form a chain.
    ASSERT_TRUE(Rdiff("signature -b 1024 -S 8 -H md4 -R rollsum " + Q(P("v" + std::to_string(i - 1))) + " " + Q(P("s"))));
    ASSERT_TRUE(Rdiff("delta " + Q(P("s")) + " " + Q(P("v" + n)) + " " + Q(P("d" + n))));
    patches += " " + Q(P("d" + n));
  }
  // The whole chain is applied to v0 in one run, which also writes a reverse patch from the result
  // back to v0 (checked with rdiff below).
  ASSERT_EQ(0, Vesk("patch " + Q(P("v0")) + patches + " " + Q(P("out")) + " --reverse " + Q(P("rev"))));
  EXPECT_TRUE(ReadFile(P("out")) == v.back());
  // Without a reverse patch the chain is applied from its merge in memory.
  ASSERT_EQ(0, Vesk("patch " + Q(P("v0")) + patches + " " + Q(P("in_memory"))));
  EXPECT_TRUE(ReadFile(P("in_memory")) == v.back());
  ASSERT_TRUE(Rdiff("patch " + Q(P("out")) + " " + Q(P("rev")) + " " + Q(P("back"))));
  EXPECT_TRUE(ReadFile(P("back")) == v[0]);
  // merge must produce one patch equivalent to the whole chain, which rdiff alone can then apply
  // to v0.
  ASSERT_EQ(0, Vesk("merge" + patches + " " + Q(P("merged"))));
  ASSERT_TRUE(Rdiff("patch " + Q(P("v0")) + " " + Q(P("merged")) + " " + Q(P("merged_out"))));
  EXPECT_TRUE(ReadFile(P("merged_out")) == v.back());
  // No temporary file stays behind.
  std::string listing;
  // grep -c prints the count of matching lines even when it is zero, so "0\n" means no entry of
  // the sandbox has "vesk-" in its name.
  RunCommand("ls " + Q(m_root.root()) + " | grep -c vesk-", &listing);
  EXPECT_EQ("0\n", listing);
}

TEST_F(VeskDeltaTest, FailuresReportOneLineAndLeaveNoOutput) {
  WriteFile(P("basis"), "0123456789");
  // Every hand-built patch starts with this same four bytes; bad_magic is the only input without
  // them.
  const std::string magic("\x72\x73\x02\x36", 4);
  WriteFile(P("truncated"), magic + "\x05" "ab");
  WriteFile(P("no_end"), magic + "\x03" "abc");
  WriteFile(P("reserved"), magic + "\x99");
  WriteFile(P("bad_magic"), "not a patch");
  WriteFile(P("past_basis"), magic + "\x45\x08\x05" + std::string(1, '\0'));
  // short_out is no_end followed by a zero byte, which ends a patch; it serves as the first patch
  // of the merge case, whose second patch copies beyond what it outputs.
  WriteFile(P("short_out"), magic + "\x03" "abc" + std::string(1, '\0'));
  WriteFile(P("copy_far"), magic + "\x45\x02\x05" + std::string(1, '\0'));
  struct Case {
    const char* name;
    std::string args;
    const char* names;   // a file the line must name
    const char* reason;  // part of the reason
  };
  // For each case the run must fail, print exactly one line on standard error, name the file at
  // fault and include part of the reason.
  const Case cases[] = {
      {"truncated delta", "patch " + Q(P("basis")) + " " + Q(P("truncated")) + " " + Q(P("out")), "truncated", "fd_bio_read"},
      {"no end command", "patch " + Q(P("basis")) + " " + Q(P("no_end")) + " " + Q(P("out")), "no_end", "expect command byte"},
      {"reserved command byte", "patch " + Q(P("basis")) + " " + Q(P("reserved")) + " " + Q(P("out")), "reserved",
       "unexpected kind: 3"},
      {"bad magic", "patch " + Q(P("basis")) + " " + Q(P("bad_magic")) + " " + Q(P("out")), "bad_magic", "invalid patch file"},
      {"copy past the basis", "patch " + Q(P("basis")) + " " + Q(P("past_basis")) + " " + Q(P("out")), "past_basis",
       "return code = 0"},
      {"merge copy past the previous output", "merge " + Q(P("short_out")) + " " + Q(P("copy_far")) + " " + Q(P("out")),
       "copy_far", "past the previous output"},
      {"missing basis", "signature " + Q(P("nope")) + " " + Q(P("out")), "nope", "No such file"},
      {"bad strong length", "signature -S 17 " + Q(P("basis")) + " " + Q(P("out")), "signature", "1 to 16"},
      {"unknown option", "patch --fast " + Q(P("basis")) + " " + Q(P("no_end")) + " " + Q(P("out")), "patch", "--fast"},
      {"not a signature", "delta " + Q(P("basis")) + " " + Q(P("basis")) + " " + Q(P("out")), "basis", "signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_NE(0, Vesk(c.args, &err));
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_NE(std::string::npos, err.find(c.names)) << err;
    EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
    // No case may create "out", so each case also starts with no output present.
    EXPECT_FALSE(Exists(P("out")));
  }
  // A failed run leaves an existing output as it was.
  WriteFile(P("out"), "keep me");
  // The same failing patch as the "no end command" case, now with "out" already present.
  EXPECT_NE(0, Vesk("patch " + Q(P("basis")) + " " + Q(P("no_end")) + " " + Q(P("out"))));
  EXPECT_EQ("keep me", ReadFile(P("out")));
}

TEST_F(VeskDeltaTest, ChainTooCostlyToMergeIsPatchedOneAtATimeAndRefusedByMerge) {
  // 1,700 one-byte literals, then 1,700 copies of all of them: the merged
  // patch would need 2.89 million pieces, past the merge's 64 MiB.
  const std::string magic("\x72\x73\x02\x36", 4);
  std::string p0 = magic, p1 = magic, first, want;
  for (int i = 0; i < 1700; ++i) {
    first += static_cast<char>('a' + i % 26);
    p0 += std::string(1, '\x01') + first.back();
  }
  for (int i = 0; i < 1700; ++i) {
    p1 += std::string("\x46\x00\x06\xa4", 4);  // copy offset 0 (1 byte), length 1700 (2 bytes)
    want += first;
  }
  // c0 holds only literals and never reads the basis, so the reverse patch must restore "unused"
  // on its own.
  WriteFile(P("basis"), "unused");
  // The trailing zero byte ends each patch.
  WriteFile(P("c0"), p0 + std::string(1, '\0'));
  WriteFile(P("c1"), p1 + std::string(1, '\0'));
  // merge refuses this chain (below), yet patch with a reverse patch must still succeed, so the
  // chain is applied one patch at a time.
  ASSERT_EQ(0, Vesk("patch " + Q(P("basis")) + " " + Q(P("c0")) + " " + Q(P("c1")) + " " + Q(P("out")) +
                    " --reverse " + Q(P("rev"))));
  EXPECT_TRUE(ReadFile(P("out")) == want);
  ASSERT_TRUE(Rdiff("patch " + Q(P("out")) + " " + Q(P("rev")) + " " + Q(P("back"))));
  EXPECT_EQ("unused", ReadFile(P("back")));
  // Without --reverse the same chain must also succeed even though no merge of it fits.
  ASSERT_EQ(0, Vesk("patch " + Q(P("basis")) + " " + Q(P("c0")) + " " + Q(P("c1")) + " " + Q(P("in_memory"))));
  EXPECT_TRUE(ReadFile(P("in_memory")) == want);
  std::string err;
  // Refusal must give exit status 1 exactly, not a usage status.
  EXPECT_EQ(1, Vesk("merge " + Q(P("c0")) + " " + Q(P("c1")) + " " + Q(P("merged")), &err));
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  EXPECT_NE(std::string::npos, err.find("more than 64 MiB")) << err;
  EXPECT_FALSE(Exists(P("merged")));
  std::string listing;
  // The one-at-a-time path must also remove its temporary files.
  RunCommand("ls " + Q(m_root.root()) + " | grep -c vesk-", &listing);
  EXPECT_EQ("0\n", listing);
}

TEST_F(VeskDeltaTest, ChainOfTwoThousandPatchesFitsInAThousandDescriptors) {
  // Each patch keeps everything before it and adds one byte.
  const std::string magic("\x72\x73\x02\x36", 4);
  std::string want = "basis", args;
  WriteFile(P("basis"), want);
  for (int i = 0; i < 2000; ++i) {
    const char add = static_cast<char>('a' + i % 26);
    // Each patch copies the whole previous output; 5 bytes at first, growing to 2,004 for the last
    // patch, well within 16 bits.
    const uint16_t length = static_cast<uint16_t>(want.size());
    // Following the command bytes used above: a copy from offset 0 of `length` bytes (high byte
    // first), a one-byte literal `add`, then the zero end byte; the first patch turns "basis" into
    // "basisa".
    std::string patch = magic + "\x46" + std::string(1, '\0') + static_cast<char>(length >> 8) +
                        static_cast<char>(length & 0xff) + "\x01" + add + std::string(1, '\0');
    want += add;
    WriteFile(P("p" + std::to_string(i)), patch);
    args += " " + Q(P("p" + std::to_string(i)));
  }
  // ulimit is a shell builtin, so it runs inside bash -c and limits that shell and vesk to 1,024
  // descriptors, fewer than the 2,000 patch files, which then cannot all be open at once.
  const std::string cmd = "ulimit -n 1024 && " + std::string(TESSARINE_BIN_DIR) + "/vesk delta patch " +
                          Q(P("basis")) + args + " " + Q(P("out")) + " 2>" + Q(P("stderr"));
  EXPECT_EQ(0, RunCommand("bash -c " + Q(cmd))) << ReadFile(P("stderr"));
  EXPECT_TRUE(ReadFile(P("out")) == want);
}

}  // namespace
