// Tests of the plain and clone readers and of the output fan-out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/testing/sandbox.h"
#include "delta/testing/delta_test_util.h"
#include "delta/testing/scoped_btrfs.h"
#include "delta/shadow_copy_file_reader.h"
#include "delta/simple_file_reader.h"
#include "fsutil/fs_fault.h"
#include "gtest/gtest.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Freed memory is overwritten at once, so a write that outlives its buffer
// delivers the fill bytes instead of the content.
extern "C" const char* __asan_default_options() { return "max_free_fill_size=4194304:free_fill_byte=88"; }
#endif
#endif

namespace delta {
namespace {

using delta_test::ScopedBtrfs;
using testing_util::Exists;
using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// A reader with a source but no outputs returns 0 without touching the missing file; one with no
// source at all gives kInvalid.
TEST(SimpleFileReaderTest, WithoutOutputsTheSourceIsNotOpened) {
  SandboxRoot root;
  SimpleFileReader reader;
  reader.SetSource(root.Path("missing"));
  EXPECT_EQ(0, reader.Read());
  SimpleFileReader empty;
  EXPECT_EQ(kInvalid, empty.Read());
}

TEST(SimpleFileReaderTest, EveryOutputSeesTheWholeContent) {
  SandboxRoot root;
  // Two whole 1 MiB chunks and a 77-byte third one, so every output also takes a short last chunk.
  const std::string content = RandomBytes(2 * 1048576 + 77, 8);
  WriteFile(root.Path("src"), content);
  SimpleFileReader reader;
  std::string hex;
  reader.SetSource(root.Path("src"));
  reader.AddCopyOutput(root.Path("a"));
  reader.AddCopyOutput(root.Path("b"));
  reader.SetDigestOutput(&hex);
  reader.SetSignatureOutput(root.Path("sig"), 0, 99);  // defaults 2048 and 8
  ASSERT_EQ(0, reader.Read());
  EXPECT_EQ(content.size(), reader.bytes_read());
  EXPECT_TRUE(ReadFile(root.Path("a")) == content);
  EXPECT_TRUE(ReadFile(root.Path("b")) == content);
  std::string want_hex;
  // OpenSSL keeps MD4 in its legacy provider; -r prints the digest first, and cut keeps its 32 hex
  // digits.
  ASSERT_EQ(0, testing_util::RunCommand("openssl dgst -provider legacy -provider default -md4 -r " + root.Path("src") + " | cut -c1-32", &want_hex));
  EXPECT_EQ(want_hex.substr(0, 32), hex);
  // The signature is compared byte for byte with rdiff's, but only where rdiff is installed.
  if (delta_test::Sh("rdiff --version >/dev/null 2>&1")) {
    ASSERT_TRUE(delta_test::Sh(delta_test::RdiffSignature(root.Path("src"), root.Path("rsig"), 2048, 8)));
    EXPECT_TRUE(ReadFile(root.Path("sig")) == ReadFile(root.Path("rsig")));
  }
}

TEST(SimpleFileReaderTest, DigestOfAnEmptySource) {
  SandboxRoot root;
  WriteFile(root.Path("src"), "");
  SimpleFileReader reader;
  std::string hex;
  reader.SetSource(root.Path("src"));
  reader.SetDigestOutput(&hex);
  ASSERT_EQ(0, reader.Read());
  // Even zero bytes are finished and digested, so hex still receives the digest of empty input.
  EXPECT_EQ("31d6cfe0d16ae931b73c59d7e0c089c0", hex);
}

TEST(SimpleFileReaderTest, FailuresGiveTheirCodes) {
  SandboxRoot root;
  WriteFile(root.Path("src"), "content");
  int32_t cancel = 1;
  struct Case {
    const char* name;
    std::string source, copy;
    bool digest, cancelled;
    int want;
  };
  // With a copy output, the fan-out meets the raised flag at that copy and the read reports -3.
  // With only a digest, no copy sees the flag, so the read loop meets it and gives -4.
  const Case cases[] = {
      {"missing source", root.Path("missing"), root.Path("out"), false, false, kIoError},
      {"copy cannot be created", root.Path("src"), root.Path("no/dir/out"), false, false, kOutputFailed},
      {"cancel met by the copy outputs", root.Path("src"), root.Path("out"), false, true, kOutputFailed},
      {"cancel met by the read loop", root.Path("src"), "", true, true, kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimpleFileReader reader;
    std::string hex;
    reader.SetSource(c.source);
    if (!c.copy.empty()) reader.AddCopyOutput(c.copy);
    if (c.digest) reader.SetDigestOutput(&hex);
    if (c.cancelled) reader.SetCancelFlag(&cancel);
    // Failing reads print to stderr; the output is captured to keep the log quiet, then dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, reader.Read());
    (void)testing::internal::GetCapturedStderr();
  }
}

TEST(SimpleFileReaderTest, AFailedLastSignatureWriteIsNotSuccess) {
  SandboxRoot root;
  WriteFile(root.Path("src"), "short");  // one partial block, written at finish
  SimpleFileReader reader;
  reader.SetSource(root.Path("src"));
  reader.SetSignatureOutput(root.Path("sig"), 64, 8);
  ScopedFsFault fault(FsCall::kWrite, 4, ENOSPC);  // three header writes, then the entry
  testing::internal::CaptureStderr();
  // Cleared so that the check below sees the errno kept from the failed write, not one left over
  // from earlier.
  errno = 0;
  // The entry of the short block is written at Finish, so the failure arises in EndOutputs and
  // must still turn the read into -3.
  EXPECT_EQ(kOutputFailed, reader.Read());
  EXPECT_EQ(ENOSPC, errno);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fault.fired());
}

TEST(SimpleFileReaderTest, FailedOrCancelledReadsLeaveNoOutputs) {
  SandboxRoot root;
  const std::string content = RandomBytes(3 * 1048576, 4);
  WriteFile(root.Path("src"), content);
  // The old file is the content without its first 1000 bytes, so the delta against it has blocks
  // to match.
  WriteFile(root.Path("old"), content.substr(1000));
  {
    SimpleFileReader signer;
    signer.SetSource(root.Path("old"));
    signer.SetSignatureOutput(root.Path("old.sig"), 0, 0);
    ASSERT_EQ(0, signer.Read());
  }
  int32_t cancel = 0;
  struct Case {
    const char* name;
    std::string source;
    int cancel_after_bytes;  // -1: never
    int want;
  };
  // The first case raises the flag before anything is read; the second never cancels and fails on
  // the missing source. In both, every output is abandoned.
  const Case cases[] = {
      {"cancelled before the first chunk", root.Path("src"), 0, kOutputFailed},
      {"source missing", root.Path("missing"), -1, kIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only 0 raises the flag before Read; -1 leaves it down.
    cancel = c.cancel_after_bytes == 0 ? 1 : 0;
    SimpleFileReader reader;
    std::string hex = "untouched";
    reader.SetSource(c.source);
    reader.AddCopyOutput(root.Path("copy"));
    reader.SetSignatureOutput(root.Path("sig"), 0, 0);
    reader.SetDeltaOutput(root.Path("delta"), root.Path("old.sig"));
    reader.SetDigestOutput(&hex);
    reader.SetCancelFlag(&cancel);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, reader.Read());
    (void)testing::internal::GetCapturedStderr();
    // Nothing half-written stays behind, and no part is finished as if whole.
    EXPECT_FALSE(Exists(root.Path("copy")));
    EXPECT_FALSE(Exists(root.Path("sig")));
    EXPECT_FALSE(Exists(root.Path("delta")));
    // The digest output writes *hex only when Finish succeeds.
    EXPECT_EQ("untouched", hex);
  }
}

// Reads everything from the pipe at `path` after a pause, into *out.
std::thread DrainLater(const std::string& path, std::string* out) {
  // Opening a FIFO for reading waits for a writer. The pause lets the writer fill the pipe and
  // block, and the loop then reads until end of file, which comes when the writer closes.
  return std::thread([path, out] {
    int fd = ::open(path.c_str(), O_RDONLY);
    // If the open fails, *out stays empty and the comparison in the caller fails.
    if (fd < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    ::close(fd);
  });
}

// A reader that hands one chunk to its outputs with the cancel flag raised
// between the write and the flush fan-outs, then overwrites the chunk.
class CancelBetweenWriteAndFlush : public FileReader {
 public:
  // The chunk is copied into the reader, so overwriting it later cannot touch the test's own copy
  // used for the comparison.
  explicit CancelBetweenWriteAndFlush(std::string chunk) : m_chunk(std::move(chunk)) {}
  int Read() override {
    ErrnoKeeper keep;
    int rc = OpenOutputs() != 0 ? kOutputFailed : kOk;
    if (rc == kOk) {
      const uint8_t* data = reinterpret_cast<const uint8_t*>(m_chunk.data());
      (void)WriteOutputs(data, m_chunk.size());
      // Raised between the two fan-outs. Flush does not stop at the flag, so it must wait for the
      // pipe write before the buffer is overwritten.
      m_cancel = 1;
      (void)FlushOutputs();
      m_chunk.assign(m_chunk.size(), 'X');  // the buffer is the reader's again
      // -4 makes EndOutputs abandon both copies instead of finishing them.
      rc = kCancelled;
    }
    return EndOutputs(rc, &keep);
  }
  int32_t* flag() { return &m_cancel; }

 private:
  std::string m_chunk;
  int32_t m_cancel = 0;
};

TEST(FileReaderTest, CancelBetweenWriteAndFlushWaitsForWritesInFlight) {
  // The first copy output is a pipe nobody reads yet, so its write stays in
  // flight until the test drains it.
  SandboxRoot root;
  ASSERT_EQ(0, mkfifo(root.Path("pipe").c_str(), 0600));
  const std::string chunk = RandomBytes(1048576, 9);
  std::string drained;
  std::thread drain = DrainLater(root.Path("pipe"), &drained);
  CancelBetweenWriteAndFlush reader(chunk);
  reader.AddCopyOutput(root.Path("pipe"));
  reader.AddCopyOutput(root.Path("second"));
  reader.SetCancelFlag(reader.flag());
  EXPECT_EQ(kCancelled, reader.Read());
  // Joined before comparing, since the thread appends to drained until the writer closes.
  drain.join();
  // The whole chunk went out before the buffer was reused.
  EXPECT_TRUE(drained == chunk) << drained.size();
  // The second copy comes after the pipe in the copy order; it was abandoned, and so removed.
  EXPECT_FALSE(Exists(root.Path("second")));
}

TEST(ContentOutputTest, WritersDestroyedWithAWriteInFlightWaitForItFirst) {
  // The output is a pipe nobody reads yet, so the entries or commands of the
  // chunk stay in flight when the writer is destroyed without a flush.
  SandboxRoot root;
  const std::string chunk = RandomBytes(1048576, 12);
  WriteFile(root.Path("old"), RandomBytes(4096, 13));
  {
    // A real signature of 4 KiB of old data, with 64-byte blocks and 16-byte strong sums, is the
    // base for the delta case.
    SimpleFileReader signer;
    signer.SetSource(root.Path("old"));
    signer.SetSignatureOutput(root.Path("old.sig"), 64, 16);
    ASSERT_EQ(0, signer.Read());
  }
  // Both factories build a writer onto a given path; the delta one works against old.sig.
  auto signature = [&](const std::string& path) { return std::make_unique<SignatureWriter>(path, 64, 16); };
  auto delta = [&](const std::string& path) { return std::make_unique<DeltaWriter>(path, root.Path("old.sig")); };
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ContentOutput>(const std::string&)> make;
  };
  const Case cases[] = {{"signature", signature}, {"delta", delta}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the chunk gives on an ordinary file.
    std::unique_ptr<ContentOutput> plain = c.make(root.Path("plain"));
    ASSERT_EQ(0, plain->Open());
    ASSERT_EQ(0, plain->Write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    ASSERT_EQ(0, plain->Flush());
    plain.reset();
    const std::string want = ReadFile(root.Path("plain"));
    ASSERT_GT(want.size(), 65536u);  // more than the pipe holds

    (void)unlink(root.Path("pipe").c_str());
    ASSERT_EQ(0, mkfifo(root.Path("pipe").c_str(), 0600));
    std::string drained;
    std::thread drain = DrainLater(root.Path("pipe"), &drained);
    std::unique_ptr<ContentOutput> out = c.make(root.Path("pipe"));
    ASSERT_EQ(0, out->Open());
    ASSERT_EQ(0, out->Write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    // Destroyed with no Flush, the destructor must wait for the writes in flight; otherwise, under
    // AddressSanitizer, the pipe would get the freed-memory fill bytes set at the top of this
    // file.
    out.reset();
    drain.join();
    EXPECT_TRUE(drained == want) << drained.size() << " of " << want.size() << " bytes";
  }
}

TEST(ShadowCopyFileReaderTest, TargetsWithoutTheCloneFlagGetCopies) {
  SandboxRoot root;
  const std::string content = RandomBytes(100000, 9);
  WriteFile(root.Path("src"), content);
  ShadowCopyFileReader reader;
  reader.SetSource(root.Path("src"));
  // Without SetClone, the clone targets are written as ordinary copies of the content.
  reader.AddCloneTarget(root.Path("t1"));
  reader.AddCloneTarget(root.Path("t2"));
  ASSERT_EQ(0, reader.Read());
  EXPECT_EQ(content.size(), reader.bytes_read());
  EXPECT_TRUE(ReadFile(root.Path("t1")) == content);
  EXPECT_TRUE(ReadFile(root.Path("t2")) == content);
}

TEST(ShadowCopyFileReaderTest, CloneTheFileSystemRefusesIsReported) {
  SandboxRoot root;
  WriteFile(root.Path("src"), "content");
  std::string fs;
  (void)testing_util::RunCommand("stat -f -c %T " + root.root(), &fs);
  if (fs.rfind("btrfs", 0) == 0) GTEST_SKIP() << "the sandbox is on Btrfs, which clones";
  ShadowCopyFileReader reader;
  reader.SetSource(root.Path("src"));
  reader.AddCloneTarget(root.Path("t1"));
  reader.SetClone(true);
  testing::internal::CaptureStderr();
  // A refused clone is an IO failure, and the message names both the source and the target.
  EXPECT_EQ(kIoError, reader.Read());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("): Fail to clone file descriptor from '" + root.Path("src") + "' to '" +
                                        root.Path("t1") + "'\n"))
      << err;
}

TEST(ShadowCopyFileReaderTest, ClonesShareTheSourceExtentsOnBtrfs) {
  SandboxRoot root;
  // Tries to mount a Btrfs inside the sandbox; mounted() is false where it cannot.
  ScopedBtrfs fs(root);
  if (!fs.mounted()) GTEST_SKIP() << "needs root, btrfs-progs and a loop device to mount a Btrfs";
  const std::string content = RandomBytes(3 * 1048576 + 5, 10);
  WriteFile(fs.path() + "/src", content);
  ShadowCopyFileReader reader;
  std::string hex;
  reader.SetSource(fs.path() + "/src");
  reader.AddCloneTarget(fs.path() + "/t1");
  reader.AddCloneTarget(fs.path() + "/t2");
  reader.SetClone(true);
  // A digest output sits beside the clones, so the content is still read and digested.
  reader.SetDigestOutput(&hex);
  ASSERT_EQ(0, reader.Read());
  EXPECT_EQ(content.size(), reader.bytes_read());
  EXPECT_EQ(32u, hex.size());
  EXPECT_TRUE(ReadFile(fs.path() + "/t1") == content);
  EXPECT_TRUE(ReadFile(fs.path() + "/t2") == content);
  std::string extents;
  // filefrag -v marks extents that other files also use as shared; the check runs only when
  // filefrag succeeds.
  if (testing_util::RunCommand("filefrag -v '" + fs.path() + "/t1' 2>/dev/null", &extents) == 0) {
    EXPECT_NE(std::string::npos, extents.find("shared")) << extents;
  }
}

}  // namespace
}  // namespace delta
