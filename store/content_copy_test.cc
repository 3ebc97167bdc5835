/*
 * Checks ContentCopier against an independent MD4 and against the copied bytes, across content
 * sizes, given lengths and injected read or write faults.
 */
#include "store/content_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/testing/sandbox.h"
#include "delta/checksum.h"
#include "fsutil/fs_fault.h"

namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

std::string Md4Hex(const std::string& bytes) {
  delta::Md4 md4;
  uint8_t digest[16];
  EXPECT_TRUE(md4.Digest(bytes.data(), bytes.size(), digest));
  return delta::HexDigest(digest);
}

std::string Bytes(size_t n) {
  std::string bytes(n, '\0');
  // A deterministic byte pattern that varies with position, so a chunk copied at the wrong offset
  // would change both the copy and its digest.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return bytes;
}

// One copier serves contents of every size around its buffer's: the copy
// and its digest are those of the source.
TEST(ContentCopierTest, CopiesAndDigestsEverySize) {
  SandboxRoot root;
  // One copier serves every size, so any buffer or digest state left over from one content would
  // show up in the next.
  ContentCopier copier;
  // The sizes straddle the 64 KiB buffer. 0 never reads, and 65536 fills the buffer exactly once.
  // 65537 needs a second read of 1 byte, and 200000 takes three full reads plus one of 3392.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    const std::string source = root.Path("source"), copy = root.Path("copy");
    const std::string bytes = Bytes(size);
    WriteFile(source, bytes);
    const int from = open(source.c_str(), O_RDONLY);
    const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    FileOpStatus status;
    std::string digest;
    EXPECT_EQ(0, copier.Copy(&status, from, to, size, &digest)) << size;
    close(from);
    close(to);
    EXPECT_EQ(kFileOpOk, status.error);
    EXPECT_EQ(Md4Hex(bytes), digest) << size;
    EXPECT_EQ(bytes, ReadFile(copy)) << size;
  }
}

// The copy takes the length it is given: a longer source is cut there, a
// shorter one ends the copy where it ends (the digest then tells).
TEST(ContentCopierTest, CopiesTheGivenLengthOrUpToTheEnd) {
  SandboxRoot root;
  const std::string source = root.Path("source"), copy = root.Path("copy");
  const std::string bytes = Bytes(70000);
  WriteFile(source, bytes);
  ContentCopier copier;
  // Length 90000 exceeds the 70000-byte source: the reads return 65536, then 4464, then 0, which
  // ends the copy with the whole source copied.
  for (const uint64_t length : {uint64_t{0}, uint64_t{5000}, uint64_t{70000}, uint64_t{90000}}) {
    const int from = open(source.c_str(), O_RDONLY);
    const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    FileOpStatus status;
    std::string digest;
    EXPECT_EQ(0, copier.Copy(&status, from, to, length, &digest)) << length;
    close(from);
    close(to);
    // The expected content is the source cut at the given length, or the whole source when the
    // length is longer.
    const std::string want = bytes.substr(0, std::min<uint64_t>(length, bytes.size()));
    EXPECT_EQ(Md4Hex(want), digest) << length;
    EXPECT_EQ(want, ReadFile(copy)) << length;
  }
}

// A full destination is told apart from any other failure.
TEST(ContentCopierTest, FailedWritesAndReadsGiveTheirStatus) {
  SandboxRoot root;
  const std::string source = root.Path("source"), copy = root.Path("copy");
  WriteFile(source, Bytes(100000));
  struct Case {
    FsCall kind;
    int err;
    int32_t want;
  };
  // Only ENOSPC on a write maps to kFileOpNoSpace; EIO on a write, like any read failure, stays
  // kFileOpFailed.
  for (const Case& c : {Case{FsCall::kWrite, ENOSPC, kFileOpNoSpace}, Case{FsCall::kWrite, EIO, kFileOpFailed},
                        Case{FsCall::kRead, EIO, kFileOpFailed}}) {
    const int from = open(source.c_str(), O_RDONLY);
    const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    // A fresh copier for each case keeps a failed copy from affecting the next one.
    ContentCopier copier;
    FileOpStatus status;
    std::string digest;
    {
      ScopedFsFault fault(c.kind, 2, c.err);
      EXPECT_EQ(-1, copier.Copy(&status, from, to, 100000, &digest));
    }
    close(from);
    close(to);
    EXPECT_EQ(c.want, status.error);
    // Copy returns before it writes the digest, so the output string stays empty on failure.
    EXPECT_TRUE(digest.empty());
  }
}

}  // namespace
