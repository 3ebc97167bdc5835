// Tests of patch application: every failure code with its message, cancel,
// full destinations, copies beyond 4 GiB and reverse patches.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <thread>
#include <vector>

#include "common/testing/sandbox.h"
#include "delta/checksum.h"
#include "delta/delta_file_reader.h"
#include "delta/mapped_window.h"
#include "delta/stripe_writer.h"
#include "delta/testing/delta_test_util.h"
#include "delta/testing/scoped_btrfs.h"
#include "delta/patch_merger.h"
#include "delta/reverse_patch.h"
#include "fsutil/fs_fault.h"
#include "gtest/gtest.h"

namespace delta {
namespace {

using delta_test::Be32;
using delta_test::PatchBuilder;
using testing_util::Exists;
using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// Fixture of the reader tests; P turns a bare name into a path inside the fixture's sandbox
// folder.
class DeltaFileReaderTest : public testing::Test {
 protected:
  std::string P(const std::string& name) { return m_root.Path(name); }
  // With one copy output basis ranges are written from a mapped view of the
  // basis; with a second one (`twin`) they pass through memory.
  int Apply(const std::string& basis_path, const std::string& patch_path, const std::string& out,
            const std::string& reverse = "", const std::string& twin = "") {
    // A fresh reader per call, so no position or command list carries over between runs.
    DeltaFileReader reader;
    reader.SetFiles(basis_path, patch_path);
    reader.AddCopyOutput(out);
    if (!twin.empty()) reader.AddCopyOutput(twin);
    if (!reverse.empty()) reader.SetReversePatch(reverse);
    return reader.Read();
  }
  SandboxRoot m_root;
};

TEST_F(DeltaFileReaderTest, BrokenPatchesGiveTheirCodeAndMessage) {
  WriteFile(P("basis"), "0123456789");
  struct Case {
    const char* name;
    std::string patch;
    int want;
    const char* message;
  };
  // Only the first case succeeds; the others stop with a code and the tail of the logged line. The
  // bad-magic case offers a signature file's magic where a patch's is expected. The basis has 10
  // bytes, so Copy(8, 3) runs one byte past its end and Copy(100, 1) starts beyond it.
  const Case cases[] = {
      {"only magic and end", PatchBuilder().End(), kOk, ""},
      {"truncated inside a literal", PatchBuilder().Raw("\x05" "ab").WithoutEnd(), kIoError,
       "): fd_bio_read: offset = 1, length = 5\n"},
      {"no end command", PatchBuilder().Literal("abc").Copy(0, 3).WithoutEnd(), kIoError,
       "): expect command byte\n"},
      {"truncated parameters", PatchBuilder().Raw("\x4d\x00").WithoutEnd(), kIoError,
       "): expect parameter 1 with 4 bytes\n"},
      {"reserved command byte", PatchBuilder().Literal("abc").Raw("\x55").End(), kBadPatch,
       "): unexpected kind: 3\n"},
      {"bad magic", Be32(kSignatureMagic) + std::string(1, '\0'), kBadPatch, "): invalid patch file (72730136)\n"},
      {"empty patch file", "", kIoError, "): fd_bio_read<int>: "},
      {"copy past the end of the basis", PatchBuilder().Copy(8, 3).End(), kIoError,
       "): fd_read: length = 3, return code = 0\n"},
      {"copy starting past the end", PatchBuilder().Copy(100, 1).End(), kIoError,
       "): fd_read: length = 1, return code = 0\n"},
  };
  // Every case runs with one output and with two: copies use a mapped view of the basis with one
  // output and memory with two, and both paths must fail alike.
  for (const char* twin : {"", "twin"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (*twin ? " with two outputs" : ""));
      WriteFile(P("patch"), c.patch);
      testing::internal::CaptureStderr();
      EXPECT_EQ(c.want, Apply(P("basis"), P("patch"), P("out"), "", *twin ? P(twin) : ""));
      std::string err = testing::internal::GetCapturedStderr();
      // A failure must log a line that starts with "api (" and holds the message; the one success
      // must log nothing and leave an empty output.
      if (*c.message) {
        EXPECT_EQ(0u, err.find("api (")) << err;
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
      } else {
        EXPECT_EQ("", err);
        EXPECT_EQ("", ReadFile(P("out")));
      }
    }
  }
}

TEST_F(DeltaFileReaderTest, CopiesFromAMappedBasisAndThroughMemoryGiveTheSameBytes) {
  // The basis is 3 MiB + 11 bytes, so the last copy below takes exactly its final 11 bytes.
  const std::string basis = RandomBytes(3 * 1048576 + 11, 6);
  WriteFile(P("basis"), basis);
  const std::string lit = RandomBytes(1048576 + 5, 7);
  // The first copy starts 6 bytes before 1 MiB and spans 2 MiB, crossing chunk boundaries; the
  // literal of 1 MiB + 5 is read in two pieces, 1 MiB and then 5 bytes.
  WriteFile(P("patch"), PatchBuilder()
                            .Copy(1048570, 2 * 1048576)
                            .Literal(lit)
                            .Copy(0, 10)
                            .Literal("tail")
                            .Copy(3 * 1048576, 11)
                            .End());
  const std::string want = basis.substr(1048570, 2 * 1048576) + lit + basis.substr(0, 10) + "tail" +
                           basis.substr(3 * 1048576, 11);
  ASSERT_EQ(0, Apply(P("basis"), P("patch"), P("one")));
  // EXPECT_TRUE on == keeps a mismatch from printing megabytes of random bytes.
  EXPECT_TRUE(ReadFile(P("one")) == want);
  // With a second output the same patch passes through memory; both files must match the mapped
  // result.
  ASSERT_EQ(0, Apply(P("basis"), P("patch"), P("a"), "", P("b")));
  EXPECT_TRUE(ReadFile(P("a")) == want);
  EXPECT_TRUE(ReadFile(P("b")) == want);
}

TEST_F(DeltaFileReaderTest, OneCopyOutputIsWrittenInWholeStripes) {
  // Whatever the pieces, each write of a single copy output fills one
  // stripe of it (so the file system keeps it in large folios), unless a
  // stripe gathers more pieces than one write takes or needs a third
  // window of the basis. Through memory (a second output) the same bytes
  // come out.
  constexpr uint64_t kStripe = StripeWriter::kStripeBytes;
  constexpr uint64_t kWindow = MappedWindow::kWindowSize;
  // Three windows plus 5 bytes, so copies can reach into the third window and end at a short tail.
  const std::string basis = RandomBytes(3 * kWindow + 5, 9);
  WriteFile(P("basis"), basis);
  struct Step {
    std::string literal;  // a copy when empty
    uint64_t offset = 0, length = 0;
  };
  std::vector<Step> scattered;  // edits every 100 KB or so, as a patch chain leaves them
  // From 2 MiB before the first window boundary to 2 MiB after it, every 100003 bytes: 42 copies
  // of 99000 bytes, each followed by a literal of 1 to 3000 bytes, so the pieces straddle the
  // boundary.
  for (uint64_t at = kWindow - 2 * 1048576; at < kWindow + 2 * 1048576; at += 100003) {
    scattered.push_back({"", at, 99000});
    scattered.push_back({std::string(1 + at % 3000, 'e')});
  }
  std::vector<Step> tiny;  // more pieces per stripe than one write gathers
  for (uint64_t i = 0; i < 400; ++i) {
    // Offsets stay below size - 2000 and lengths reach at most 1399, so every copy ends inside the
    // basis; literals are 1 to 5 bytes.
    tiny.push_back({"", i * 7919 % (basis.size() - 2000), 1000 + i});
    tiny.push_back({std::string(1 + i % 5, 'x')});
  }
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool whole_stripes;  // every write but the last fills a stripe
  };
  // In the three-window case, the first stripe takes pieces from the end of window 0, the start of
  // window 2, the start of window 0 and then window 1. The long literal starts at output offset
  // 1000, off any stripe boundary. The last case's copy reaches the basis's final byte.
  const Case cases[] = {
      {"scattered edits", scattered, true},
      {"a stripe from three windows",
       {{"", kWindow - 100, 100}, {"", 2 * kWindow + 10, 100}, {"", 10, 100}, {"", kWindow + 50, 2 * kStripe}},
       false},
      {"a long literal at an odd offset",
       {{"", 3, 1000}, {RandomBytes(3 * kStripe + 17, 10)}, {"", 5, 2 * kStripe}, {"end"}},
       true},
      {"a copy ending at the basis's end", {{"lead"}, {"", basis.size() - kStripe - 1, kStripe + 1}}, true},
      {"hundreds of tiny pieces", tiny, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchBuilder patch;
    std::string want;
    for (const Step& step : c.steps) {
      if (step.literal.empty()) {
        patch.Copy(step.offset, step.length);
        want += basis.substr(step.offset, step.length);
      } else {
        patch.Literal(step.literal);
        want += step.literal;
      }
    }
    WriteFile(P("patch"), patch.End());
    int64_t writes = 0;
    ::unlink(P("one").c_str());  // emptying it would count as a write
    {
      // The fault is set for a write call that is never reached, so it fails nothing and only
      // counts the writes of the one-output run.
      ScopedFsFault count(FsCall::kWrite, INT64_MAX, EIO);
      ASSERT_EQ(0, Apply(P("basis"), P("patch"), P("one")));
      writes = count.calls();
    }
    EXPECT_TRUE(ReadFile(P("one")) == want);
    if (c.whole_stripes) {
      // The expected count is the stripes the output spans, rounded up: 2.5 stripes of data give 3
      // writes.
      EXPECT_EQ(static_cast<int64_t>((want.size() + kStripe - 1) / kStripe), writes);
    }
    // The second output sends everything through memory; the bytes must still match, though its
    // writes are not counted.
    ASSERT_EQ(0, Apply(P("basis"), P("patch"), P("a"), "", P("b")));
    EXPECT_TRUE(ReadFile(P("a")) == want);
    EXPECT_TRUE(ReadFile(P("b")) == want);
  }
}

TEST_F(DeltaFileReaderTest, BlocksInStepAreClonedOnBtrfsAndCopiedElsewhere) {
  delta_test::ScopedBtrfs btrfs(m_root);
  const std::string basis = RandomBytes(3 * 1048576, 8);
  // A literal of one 4096-byte block shifts the output by a block, keeping the next copy's source
  // and output offsets on block multiples.
  const std::string block(4096, 'b');
  // In step: [0, 1 MiB) at output 0 and [8 KiB, 1 MiB + 8 KiB) at output
  // 1 MiB + 4 KiB; out of step after "abc".
  const std::string patch =
      PatchBuilder().Copy(0, 1048576).Literal(block).Copy(8192, 1048576).Literal("abc").Copy(100, 200000).End();
  const std::string want =
      basis.substr(0, 1048576) + block + basis.substr(8192, 1048576) + "abc" + basis.substr(100, 200000);
  // First the sandbox folder, where cloning may be unsupported, then the Btrfs mount; both must
  // give the same bytes.
  for (const std::string& folder : {m_root.root(), btrfs.path()}) {
    if (folder == btrfs.path() && !btrfs.mounted()) continue;  // needs root, btrfs-progs and a loop device
    SCOPED_TRACE(folder);
    WriteFile(folder + "/basis", basis);
    WriteFile(folder + "/patch", patch);
    ASSERT_EQ(0, Apply(folder + "/basis", folder + "/patch", folder + "/out"));
    EXPECT_TRUE(ReadFile(folder + "/out") == want);
    std::string extents;
    // filefrag -v lists each extent with its flags, and "shared" marks blocks shared with another
    // file, here cloned from the basis; sync runs first so the extents are on disk.
    if (folder == btrfs.path() &&
        testing_util::RunCommand("sync && filefrag -v '" + folder + "/out' 2>/dev/null", &extents) == 0) {
      EXPECT_NE(std::string::npos, extents.find("shared")) << extents;
    }
  }
}

TEST_F(DeltaFileReaderTest, MissingArgumentsAndFiles) {
  WriteFile(P("basis"), "abc");
  WriteFile(P("patch"), PatchBuilder().Copy(0, 3).End());
  struct Case {
    const char* name;
    std::string basis, patch, out;
    int want;
    const char* message;
  };
  // The empty basis path is caught before any file opens. The outputs open before the basis and
  // patch, so an output that cannot be created gives kOutputFailed with the writer's own message.
  const Case cases[] = {
      {"no basis path", "", P("patch"), P("out"), kInvalid,
       "): invalid arguments (basis_file = '', patch_file = '"},
      {"missing basis", P("nope"), P("patch"), P("out"), kIoError, "): fd_open_read: No such file or directory (2)\n"},
      {"missing patch", P("basis"), P("nope"), P("out"), kIoError, "): fd_open_read: No such file or directory (2)\n"},
      {"output cannot be created", P("basis"), P("patch"), P("no/dir/out"), kOutputFailed, "xio ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, Apply(c.basis, c.patch, c.out));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
  }
}

TEST_F(DeltaFileReaderTest, CancelBeforeTheReadStopsIt) {
  WriteFile(P("basis"), "abc");
  WriteFile(P("patch"), PatchBuilder().Copy(0, 3).End());
  // The flag is already set before Read, so each reader below meets a cancel at its first check.
  int32_t cancel = 1;
  {
    // Without copy outputs nothing meets the flag before the read loop.
    DeltaFileReader reader;
    std::string hex = "unset";
    reader.SetFiles(P("basis"), P("patch"));
    reader.SetDigestOutput(&hex);
    reader.SetCancelFlag(&cancel);
    EXPECT_EQ(kCancelled, reader.Read());
  }
  {
    // Opening the copy outputs meets it: the output step failed.
    DeltaFileReader reader;
    reader.SetFiles(P("basis"), P("patch"));
    reader.AddCopyOutput(P("out"));
    reader.SetCancelFlag(&cancel);
    EXPECT_EQ(kOutputFailed, reader.Read());
  }
}

TEST_F(DeltaFileReaderTest, CancelBetweenTwoPiecesStopsWithCancelled) {
  // The patch comes through a pipe, so the flag is set while the first
  // 1 MiB piece of a 3 MiB literal has been consumed and the rest is not sent.
  ASSERT_EQ(0, ::mkfifo(P("patch").c_str(), 0600));
  // An empty basis: the patch holds only a literal, so nothing is copied from it.
  WriteFile(P("basis"), "");
  int32_t cancel = 0;
  int rc = 99;
  std::string hex = "unset";
  std::thread reader_thread([&] {
    DeltaFileReader reader;
    reader.SetFiles(P("basis"), P("patch"));
    reader.SetDigestOutput(&hex);
    reader.SetCancelFlag(&cancel);
    rc = reader.Read();
  });
  // Opening a FIFO for writing blocks until the reader thread opens it for reading, which ties the
  // two sides together.
  int fd = ::open(P("patch").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string data = RandomBytes(3 * 1048576, 3);
  // The magic, a literal header announcing 3 MiB, and only the first 1 MiB of its data.
  std::string head = Be32(kDeltaMagic) + delta_test::Encoded(EncodeLiteralHeader(data.size())) + data.substr(0, 1048576);
  ASSERT_EQ(static_cast<ssize_t>(head.size()), ::write(fd, head.data(), head.size()));
  for (int pending = 1; pending > 0;) {  // until the reader has taken every byte sent so far
    ASSERT_EQ(0, ::ioctl(fd, FIONREAD, &pending));
    if (pending > 0) std::this_thread::yield();
  }
  // Set once the first piece has been taken, so the reader stops at the check before its second
  // piece.
  __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
  std::string rest = data.substr(1048576) + std::string(1, '\0');
  // Ignoring SIGPIPE turns a write to a pipe with no reader into an EPIPE error instead of ending
  // the test process.
  auto old_handler = ::signal(SIGPIPE, SIG_IGN);  // the reader stops before taking it all
  (void)::write(fd, rest.data(), rest.size());
  ::close(fd);
  reader_thread.join();
  ::signal(SIGPIPE, old_handler);
  EXPECT_EQ(kCancelled, rc);
  // The digest covers what was read before the stop, not the whole literal.
  Md4 md4;
  uint8_t whole[16];
  ASSERT_TRUE(md4.Digest(data.data(), data.size(), whole));
  EXPECT_NE(HexDigest(whole), hex);
}

TEST_F(DeltaFileReaderTest, NoSpaceComesBackAsOutputFailureWithErrno) {
  WriteFile(P("basis"), RandomBytes(3 * 1048576, 4));
  WriteFile(P("patch"), PatchBuilder().Copy(0, 3 * 1048576).End());
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // With n from 1 to 3, the injected ENOSPC meets the output at a different write each round;
    // fired() confirms it was reached.
    ScopedFsFault fault(FsCall::kWrite, n, ENOSPC);  // written from a mapped view of the basis
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(kOutputFailed, Apply(P("basis"), P("patch"), P("out")));
    // errno still holds ENOSPC after Read, because the reader keeps the output's errno through its
    // cleanup.
    EXPECT_EQ(ENOSPC, errno);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fault.fired());
  }
}

TEST_F(DeltaFileReaderTest, FullTmpfsGivesNoSpace) {
  // 256 KiB cannot hold the 2 MiB output, so the file system itself refuses a write.
  testing_util::ScopedTmpfs tmpfs(256 * 1024);
  if (!tmpfs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  WriteFile(P("basis"), RandomBytes(2 * 1048576, 5));
  WriteFile(P("patch"), PatchBuilder().Copy(0, 2 * 1048576).End());
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(kOutputFailed, Apply(P("basis"), P("patch"), tmpfs.path() + "/out"));
  EXPECT_EQ(ENOSPC, errno);
  (void)testing::internal::GetCapturedStderr();
}

TEST_F(DeltaFileReaderTest, CopiesBeyondFourGibibytes) {
  // A sparse basis of 4 GiB + 4 KiB with text just past the 4 GiB mark.
  const uint64_t far = 0x100000000ull;
  int fd = ::open(P("basis").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate makes a sparse file of 4 GiB + 4 KiB; the pwrites put "abc" at 0 and "HELLO" at far
  // + 10, and the rest reads as zeros.
  ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(far + 4096)));
  ASSERT_EQ(5, ::pwrite(fd, "HELLO", 5, static_cast<off_t>(far + 10)));
  ASSERT_EQ(3, ::pwrite(fd, "abc", 3, 0));
  ::close(fd);
  // Copies "HELLO", adds "!", copies "abc", then the last 6 bytes of the file, which lie in the
  // hole and are zeros.
  const std::string p0 = PatchBuilder().Copy(far + 10, 5).Literal("!").Copy(0, 3).Copy(far + 4090, 6).End();
  // Pins the byte right after the 4-byte magic, the first command of p0.
  ASSERT_EQ(0x51, static_cast<uint8_t>(p0[4]));
  WriteFile(P("p0"), p0);
  ASSERT_EQ(0, Apply(P("basis"), P("p0"), P("out")));
  EXPECT_EQ(std::string("HELLO!abc") + std::string(6, '\0'), ReadFile(P("out")));
  // Merged with a second patch, the copies still point past 4 GiB.
  WriteFile(P("p1"), PatchBuilder().Copy(6, 3).Copy(0, 5).End());
  PatchMerger merger;
  merger.AddPatch(P("p0"));
  merger.AddPatch(P("p1"));
  merger.SetOutput(P("merged"));
  ASSERT_EQ(0, merger.mergeDeltas());
  // The merge resolves both copies to the basis: output 0..2 from basis 0 and 3..7 from far + 10.
  EXPECT_EQ(PatchBuilder().Copy(0, 3).Copy(far + 10, 5).End(), ReadFile(P("merged")));
  ASSERT_EQ(0, Apply(P("basis"), P("merged"), P("out2")));
  EXPECT_EQ("abcHELLO", ReadFile(P("out2")));
}

TEST(ReuseIntervalsTest, OverlapsLeaveTheLongerAndTrimTheShorter) {
  struct Step {
    uint64_t start, length, new_offset;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Step> want;
  };
  // Where intervals overlap, the longer one stays whole and the shorter is trimmed. {0,100,0} then
  // {50,100,100} tie in length, so the later one is cut by 50 to {100,50,150}, its new offset
  // moving with its start; {10,40,100} ends at 50 and cuts {40,20,0} to {50,10,10}.
  const Case cases[] = {
      {"disjoint, out of order", {{50, 10, 0}, {0, 10, 10}}, {{0, 10, 10}, {50, 10, 0}}},
      {"second overlaps the tail of an equal first", {{0, 100, 0}, {50, 100, 100}}, {{0, 100, 0}, {100, 50, 150}}},
      {"inside the first", {{0, 100, 0}, {10, 20, 500}}, {{0, 100, 0}}},
      {"same start, longer, swallows the rest", {{0, 100, 0}, {100, 50, 7}, {0, 300, 900}}, {{0, 300, 900}}},
      {"shorter first loses its tail", {{0, 10, 0}, {5, 100, 40}}, {{0, 5, 0}, {5, 100, 40}}},
      {"longer new trims its successor", {{40, 20, 0}, {10, 40, 100}}, {{10, 40, 100}, {50, 10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReuseIntervals list;
    for (const Step& s : c.steps) list.Insert(s.start, s.length, s.new_offset);
    ASSERT_EQ(c.want.size(), list.intervals().size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(c.want[i].start, list.intervals()[i].start);
      EXPECT_EQ(c.want[i].length, list.intervals()[i].length);
      EXPECT_EQ(c.want[i].new_offset, list.intervals()[i].new_offset);
    }
  }
}

// The list as it was first written, one vector insertion at a time: the
// model that the ordered list must follow.
std::vector<ReuseInterval> ModelInsert(std::vector<ReuseInterval> list, uint64_t start, uint64_t length,
                                       uint64_t new_offset) {
  if (length == 0) return list;
  size_t at = 0;
  while (at < list.size() && list[at].start < start) ++at;
  list.insert(list.begin() + static_cast<ptrdiff_t>(at), ReuseInterval{start, length, new_offset});
  // Merging starts at the predecessor if that one reaches past the new start, else at the new
  // interval itself.
  size_t a = (at > 0 && list[at - 1].end() > start) ? at - 1 : at;
  while (a + 1 < list.size() && list[a].end() > list[a + 1].start) {
    ReuseInterval& A = list[a];
    ReuseInterval& B = list[a + 1];
    // Same start, or B inside A: the longer of the two keeps its length and new offset in A, B is
    // dropped, and A is compared with its next neighbour.
    if (A.start == B.start || B.end() <= A.end()) {
      if (B.length > A.length) {
        A.length = B.length;
        A.new_offset = B.new_offset;
      }
      list.erase(list.begin() + static_cast<ptrdiff_t>(a + 1));
      continue;
    }
    // A partial overlap of v bytes: the shorter interval loses them, B from its front (start and
    // new offset move together) or A from its tail; on equal lengths B is trimmed.
    uint64_t v = A.end() - B.start;
    if (A.length >= B.length) {
      B.start += v;
      B.new_offset += v;
      B.length -= v;
    } else {
      A.length -= v;
    }
    ++a;
  }
  return list;
}

TEST(ReuseIntervalsTest, RandomCopiesFollowTheListModel) {
  uint32_t x = 12345;
  // xorshift32 from a fixed seed, so every run sees the same 200 rounds of 40 inserts.
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ReuseIntervals list;
    std::vector<ReuseInterval> model;
    for (int i = 0; i < 40; ++i) {
      // Starts below 200 and lengths below 40, zero included, crowd the intervals so that overlaps
      // are frequent.
      const uint64_t start = next() % 200, length = next() % 40, new_offset = next() % 1000;
      list.Insert(start, length, new_offset);
      model = ModelInsert(model, start, length, new_offset);
    }
    const std::vector<ReuseInterval> got = list.intervals();
    ASSERT_EQ(model.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(model[i].start, got[i].start);
      EXPECT_EQ(model[i].length, got[i].length);
      EXPECT_EQ(model[i].new_offset, got[i].new_offset);
    }
  }
}

TEST_F(DeltaFileReaderTest, EmptyCopyFarPastTheBasisGivesOneAnswerWhateverTheOutputs) {
  WriteFile(P("basis"), "0123456789");
  // Two zero-length copies at 2^63 and UINT64_MAX lie far past the 10-byte basis; they must add no
  // bytes and log nothing, with or without a digest output.
  WriteFile(P("patch"), PatchBuilder().Copy(2, 3).Copy(uint64_t{1} << 63, 0).Copy(UINT64_MAX, 0).Literal("z").End());
  for (bool digest : {false, true}) {
    SCOPED_TRACE(digest);
    DeltaFileReader reader;
    std::string hex;
    reader.SetFiles(P("basis"), P("patch"));
    reader.AddCopyOutput(P("out"));
    if (digest) reader.SetDigestOutput(&hex);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, reader.Read());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("234z", ReadFile(P("out")));
  }
}

TEST_F(DeltaFileReaderTest, ReversePatchOfOverlappingCopiesRestoresTheBasis) {
  WriteFile(P("basis"), "0123456789ABCDEF");
  // New: "012345" "3456789" "zz" "CD"; basis 3..5 is used twice.
  WriteFile(P("patch"), PatchBuilder().Copy(0, 6).Copy(3, 7).Literal("zz").Copy(12, 2).End());
  // The reverse patch is written beside the new content in the same Read.
  ASSERT_EQ(0, Apply(P("basis"), P("patch"), P("new"), P("reverse")));
  EXPECT_EQ("0123453456789zzCD", ReadFile(P("new")));
  // The longer copy (3..9 at 6) survives; the first loses its last 3 bytes.
  EXPECT_EQ(PatchBuilder().Copy(0, 3).Copy(6, 7).Literal("AB").Copy(15, 2).Literal("EF").End(),
            ReadFile(P("reverse")));
  // The reverse patch builds basis 0..2 from new 0, 3..9 from new 6 and 12..13 from new 15, and
  // sends "AB" and "EF" as literals because the new content lacks them; applied to the new file,
  // it gives the basis back.
  ASSERT_EQ(0, Apply(P("new"), P("reverse"), P("back")));
  EXPECT_EQ("0123456789ABCDEF", ReadFile(P("back")));
}

TEST_F(DeltaFileReaderTest, ReversePatchFailureIsTheResult) {
  WriteFile(P("basis"), "abc");
  WriteFile(P("patch"), PatchBuilder().Copy(0, 3).End());
  testing::internal::CaptureStderr();
  // A reverse patch that cannot be created turns an otherwise good apply into kIoError.
  EXPECT_EQ(kIoError, Apply(P("basis"), P("patch"), P("out"), P("no/dir/reverse")));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("): fd_open_write: No such file or directory (2)\n")) << err;
}

}  // namespace
}  // namespace delta
