/*
 * Checks PatchFile and MergeDeltas against version chains built with rdiff, stored both plain and
 * as containers made by the openssl command. The tests rebuild each version and compare it with
 * the content the fixture kept, compare MD4 digests with a separate SimpleFileReader pass, and
 * list the temporary folder to see that only the result is left. Failure cases check for
 * kFileOpFailed, an untouched result, an empty folder and a given log line. A costly two-patch
 * chain drives the one-patch-at-a-time path and MergeDeltas' memory refusal, and small tmpfs
 * volumes check for kFileOpNoSpace wherever the space runs out.
 */
#include "store/patch_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/decrypt_file.h"
#include "store/merge_deltas.h"
#include "delta/simple_file_reader.h"
#include "delta/testing/delta_test_util.h"
#include "fsutil/fs_fault.h"
#include "store/testing/store_test_util.h"

namespace {

using store_test::CapturedLog;
using store_test::ListNames;
using store_test::OpensslEnc;
using store_test::ShareKey;
using testing_util::ReadFile;
using testing_util::RunCommand;
using testing_util::SandboxRoot;
using testing_util::ScopedTmpfs;
using testing_util::WriteFile;

// Four versions v0..v3 of a file and the rdiff patches P0 (v0 -> v1), P1
// and P2, stored plain in "plain/" and as containers in "enc/".
class PatchFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per ChainShape, each version comes from the one before: 3000 bytes at 100000 * (v + 1) are
    // replaced by 5000 new ones, 777 bytes are appended and 4096 are cut from the front. So v1..v3
    // each differ at several places.
    versions = store_test::MakeVersionChain(root, {.size = 1048576, .versions = 4, .step = 100000, .cut = 3000,
                                                   .insert = 5000, .tail = 777, .head_cut = 4096});
  }

  std::string Path(const std::string& name) const { return root.Path(name); }
  // The database's order: the patch that applies to the basis last.
  std::vector<std::string> Chain(const std::string& folder, int newest) const {
    std::vector<std::string> list;
    // Counting down puts P0 last, as the database does: newest 2 gives P2, P1, P0, and newest -1
    // gives an empty list, the basis alone.
    for (int p = newest; p >= 0; --p) list.push_back(Path(folder + "/P" + std::to_string(p)));
    return list;
  }

  SandboxRoot root;
  // It lives as long as the fixture, so every call's log lines, debug lines included, gather in
  // one file for Has and Text.
  CapturedLog log{root.Path("store.log"), root.Path("levels.conf")};
  std::vector<std::string> versions;
  FileOpStatus status;
};

TEST_F(PatchFileTest, RebuildsEveryVersionPlainAndEncrypted) {
  for (const char* folder : {"plain", "enc"}) {
    const std::string key = std::string(folder) == "enc" ? ShareKey() : "";
    // newest runs from -1 to 2, so versions[newest + 1] walks the expected contents v0..v3.
    for (int newest = -1; newest < 3; ++newest) {
      SCOPED_TRACE(std::string(folder) + " up to P" + std::to_string(newest));
      std::string result;
      ASSERT_EQ(0, PatchFile(&status, Path(std::string(folder) + "/basis"), Chain(folder, newest), key, Path("tmp"),
                             &result));
      EXPECT_EQ(kFileOpOk, status.error);
      // EXPECT_TRUE on == keeps a mismatch from printing two 1 MiB strings.
      EXPECT_TRUE(versions[newest + 1] == ReadFile(result));
      // Only the result is left: no deciphered copy, no merged patch.
      EXPECT_EQ(std::vector<std::string>{result.substr(Path("tmp/").size())}, ListNames(Path("tmp")));
      // Removing the result lets the next round's listing again expect exactly one name.
      ASSERT_EQ(0, unlink(result.c_str()));
    }
  }
}

TEST_F(PatchFileTest, ContainerWithoutPatchesIsDecipheredStraightIntoTheResult) {
  // A small file, as a folder restore meets them by the thousand.
  WriteFile(Path("small"), testing_util::RandomBytes(6000, 17));
  // The openssl command makes the container, so DecryptFile is checked against an outside peer.
  ASSERT_EQ(0, OpensslEnc(true, ShareKey(), Path("small"), Path("enc/small")));
  std::string want_md4;
  delta::SimpleFileReader digest;
  digest.SetSource(Path("small"));
  digest.SetDigestOutput(&want_md4);
  ASSERT_EQ(0, digest.Read());
  // No deciphered copy is created, written, read back and removed: one
  // create for the result's name, one to open it, one write.
  struct Case { FsCall kind; int64_t calls; };
  const Case cases[] = {{FsCall::kCreate, 2}, {FsCall::kWrite, 1}, {FsCall::kUnlink, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fs_call_name(c.kind));
    std::string result, md4;
    int64_t calls = 0;
    {
      // With INT64_MAX as the fault point the fault never fires and EIO is never delivered, so the
      // scope only counts calls of c.kind.
      ScopedFsFault counter(c.kind, INT64_MAX, EIO);
      ASSERT_EQ(0, PatchFile(&status, Path("enc/small"), {}, ShareKey(), Path("tmp"), &result, &md4));
      calls = counter.calls();
    }
    // Zero unlinks means the removal list held nothing to remove once the result was kept.
    EXPECT_EQ(c.calls, calls);
    EXPECT_EQ(want_md4, md4);
    EXPECT_TRUE(ReadFile(Path("small")) == ReadFile(result));
    ASSERT_EQ(0, unlink(result.c_str()));
  }
}

TEST_F(PatchFileTest, ChainIsMergedFromTheEndOfTheList) {
  std::string merged;
  // Unlike PatchFile, MergeDeltas takes application order, P0 first. rdiff applying the merged
  // patch to v0 must give v3, so the merged file has to be a patch rdiff can read.
  ASSERT_EQ(0, MergeDeltas(&status, {Path("plain/P0"), Path("plain/P1"), Path("plain/P2")}, "", Path("tmp"), &merged));
  ASSERT_EQ(0, RunCommand("rdiff patch " + Path("v0") + " " + merged + " " + Path("by-rdiff")));
  EXPECT_TRUE(versions[3] == ReadFile(Path("by-rdiff")));
}

TEST_F(PatchFileTest, FailuresLeaveNothingInTheTemporaryFolder) {
  // A patch whose copies reach past the end of the 1 MiB basis.
  WriteFile(Path("big"), testing_util::RandomBytes(2 * 1048576, 9));
  ASSERT_EQ(0, RunCommand("rdiff signature " + Path("big") + " " + Path("sig-big")));
  ASSERT_EQ(0, RunCommand("rdiff delta " + Path("sig-big") + " " + Path("big") + " " + Path("plain/Pfar")));
  ASSERT_EQ(0, OpensslEnc(true, ShareKey(), Path("plain/Pfar"), Path("enc/Pfar")));
  // Random bytes are not a container, so deciphering this patch fails.
  WriteFile(Path("enc/Pjunk"), testing_util::RandomBytes(4096, 3));
  struct Case { const char* name; std::string basis; std::vector<std::string> patches; std::string key; std::string message; };
  const Case cases[] = {
      {"basis under a wrong key", Path("enc/basis"), {}, std::string(64, 'k'), "PatchFile: DecryptFile ("},
      {"patch not a container", Path("enc/basis"), {Path("enc/P1"), Path("enc/Pjunk"), Path("enc/P0")}, ShareKey(),
       "MergeDeltas: DecryptFile ("},
      {"plain patch not a delta", Path("plain/basis"), {Path("plain/basis")}, "", "MergeDeltas: mergeDeltas failed (-5)"},
      {"copy past the basis", Path("enc/basis"), {Path("enc/Pfar")}, ShareKey(), "MergeDeltas: mergeDeltas failed (-6)"},
      {"copy past the basis in the last step", Path("enc/basis"), {Path("enc/Pfar"), Path("enc/P0")}, ShareKey(),
       "MergeDeltas: mergeDeltas failed (-6)"},
      {"missing basis", Path("enc/none"), {Path("enc/P0")}, ShareKey(), "Cannot open source file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result = "unchanged";
    EXPECT_EQ(-1, PatchFile(&status, c.basis, c.patches, c.key, Path("tmp"), &result));
    EXPECT_EQ(kFileOpFailed, status.error);
    // On failure PatchFile never writes *result, so the marker must survive.
    EXPECT_EQ("unchanged", result);
    EXPECT_TRUE(ListNames(Path("tmp")).empty());
    EXPECT_TRUE(log.Has(c.message));
  }
}

// A chain whose merged patch passes the merge's piece bound: 1,700 one-byte
// literals, then 1,700 copies of all of them (2.89 million pieces).
class CostlyChainTest : public PatchFileTest {
 protected:
  void SetUp() override {
    PatchFileTest::SetUp();
    delta_test::PatchBuilder p0, p1;
    std::string first;
    for (int i = 0; i < 1700; ++i) {
      // The letters cycle a..z, and substr(i) is only the byte just appended, so P0 is 1700
      // literals of one byte, independent of the basis.
      first += static_cast<char>('a' + i % 26);
      p0.Literal(first.substr(i));
    }
    for (int i = 0; i < 1700; ++i) {
      // Each copy spans all 1700 one-byte literals of P0's output, so merging turns it into 1700
      // pieces: 1700 × 1700 pieces in all, and costly grows to 2,890,000 bytes.
      p1.Copy(0, first.size());
      costly += first;
    }
    WriteFile(Path("c0"), p0.End());
    WriteFile(Path("c1"), p1.End());
    store_test::StoreInBoth(root, "C0", Path("c0"));
    store_test::StoreInBoth(root, "C1", Path("c1"));
  }
  std::string costly;
};

TEST_F(CostlyChainTest, PatchFileAppliesItOnePatchAtATime) {
  for (const char* folder : {"plain", "enc"}) {
    SCOPED_TRACE(folder);
    const std::string key = std::string(folder) == "enc" ? ShareKey() : "";
    const std::string f = std::string(folder) + "/";
    std::string result, hex;
    // In database order C0 applies first. Since it holds only literals, the basis does not affect
    // the result.
    ASSERT_EQ(0, PatchFile(&status, Path(f + "basis"), {Path(f + "C1"), Path(f + "C0")}, key, Path("tmp"), &result,
                           &hex));
    EXPECT_EQ(kFileOpOk, status.error);
    EXPECT_TRUE(costly == ReadFile(result));
    std::string want_hex;
    delta::SimpleFileReader digest;
    digest.SetSource(result);
    digest.SetDigestOutput(&want_hex);
    // The digest computed over the finished file must equal the one PatchFile produced in its last
    // one-by-one step.
    ASSERT_EQ(0, digest.Read());
    EXPECT_EQ(want_hex, hex);
    EXPECT_TRUE(log.Has("PatchFile: the chain of 2 patches is too costly to merge; applying them one at a time"));
    // The intermediate scratch file of the first step is gone too.
    EXPECT_EQ(std::vector<std::string>{result.substr(Path("tmp/").size())}, ListNames(Path("tmp")));
    ASSERT_EQ(0, unlink(result.c_str()));
  }
}

TEST_F(CostlyChainTest, MergeDeltasRefusesItForLackOfMemory) {
  std::string merged = "unchanged";
  // MergeDeltas has no one-by-one fallback, so the chain in application order C0, C1 simply fails.
  EXPECT_EQ(-1, MergeDeltas(&status, {Path("plain/C0"), Path("plain/C1")}, "", Path("tmp"), &merged));
  EXPECT_EQ(kFileOpFailed, status.error);
  EXPECT_EQ("unchanged", merged);
  EXPECT_TRUE(log.Has("MergeDeltas: the merged patch of 2 patches needs more than 64 MiB of memory for its pieces"));
  EXPECT_TRUE(ListNames(Path("tmp")).empty());
}

TEST_F(PatchFileTest, FullVolumeGivesNoSpaceWhereverItFills) {
  struct Case { const char* name; size_t volume; bool encrypted; int newest; std::vector<std::string> messages; };
  // A 512 KiB volume is too small for the 1 MiB basis, so deciphering or copying it fills the
  // volume. 8 KiB is filled by the plain chain's output, since the plain basis is read where it is
  // stored. 1536 KiB takes the deciphered basis and patches but runs out while the result is
  // written.
  const Case cases[] = {
      {"deciphering the basis", 512 * 1024, true, 2, {"Failed to write to '", "PatchFile: DecryptFile ("}},
      {"copying the basis", 512 * 1024, false, -1, {"PatchFile: FSCopy failed.(", "): rc = -2"}},
      {"applying the chain", 8 * 1024, false, 2, {"': no free space left\n", "DeltaFileReader failed\n"}},
      {"applying the deciphered chain", 1536 * 1024, true, 2, {"': no free space left\n", "DeltaFileReader failed\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTmpfs volume(c.volume);
    if (!volume.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    const std::string folder = c.encrypted ? "enc" : "plain";
    std::string result;
    EXPECT_EQ(-1, PatchFile(&status, Path(folder + "/basis"), Chain(folder, c.newest),
                            c.encrypted ? ShareKey() : "", volume.path(), &result));
    EXPECT_EQ(kFileOpNoSpace, status.error);
    EXPECT_TRUE(ListNames(volume.path()).empty());
    const std::string text = log.Text();
    size_t at = 0;
    for (const std::string& m : c.messages) {
      // Each search starts where the previous message was found, so the messages must appear in
      // the log in the listed order.
      at = text.find(m, at);
      EXPECT_NE(std::string::npos, at) << m;
    }
  }
}

}  // namespace
