// Tests of the plain and clone readers and of the output fan-out.
#include <unistd.h>

#include <string>

#include "common/testing/sandbox.h"
#include "delta/testing/delta_test_util.h"
#include "delta/shadow_copy_file_reader.h"
#include "delta/simple_file_reader.h"
#include "fsutil/fs_fault.h"
#include "gtest/gtest.h"

namespace delta {
namespace {

using testing_util::Exists;
using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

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
  ASSERT_EQ(0, testing_util::RunCommand("openssl dgst -provider legacy -provider default -md4 -r " + root.Path("src") + " | cut -c1-32", &want_hex));
  EXPECT_EQ(want_hex.substr(0, 32), hex);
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
  errno = 0;
  EXPECT_EQ(kOutputFailed, reader.Read());
  EXPECT_EQ(ENOSPC, errno);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fault.fired());
}

TEST(ShadowCopyFileReaderTest, TargetsWithoutTheCloneFlagGetCopies) {
  SandboxRoot root;
  const std::string content = RandomBytes(100000, 9);
  WriteFile(root.Path("src"), content);
  ShadowCopyFileReader reader;
  reader.SetSource(root.Path("src"));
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
  EXPECT_EQ(kIoError, reader.Read());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("): Fail to clone file descriptor from '" + root.Path("src") + "' to '" +
                                        root.Path("t1") + "'\n"))
      << err;
}

// A small Btrfs file system on a loop device, for root with btrfs-progs.
class ScopedBtrfs {
 public:
  explicit ScopedBtrfs(const SandboxRoot& root) : m_image(root.Path("btrfs.img")), m_path(root.Path("btrfs")) {
    if (::geteuid() != 0 || testing_util::RunCommand("command -v mkfs.btrfs >/dev/null 2>&1") != 0) return;
    m_mounted = testing_util::RunCommand("truncate -s 200M '" + m_image + "' && mkfs.btrfs -q '" + m_image +
                                         "' >/dev/null 2>&1 && mkdir -p '" + m_path + "' && mount -o loop '" +
                                         m_image + "' '" + m_path + "' 2>/dev/null") == 0;
  }
  ~ScopedBtrfs() {
    if (m_mounted) (void)testing_util::RunCommand("umount '" + m_path + "'");
  }
  bool mounted() const { return m_mounted; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_image, m_path;
  bool m_mounted = false;
};

TEST(ShadowCopyFileReaderTest, ClonesShareTheSourceExtentsOnBtrfs) {
  SandboxRoot root;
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
  reader.SetDigestOutput(&hex);
  ASSERT_EQ(0, reader.Read());
  EXPECT_EQ(content.size(), reader.bytes_read());
  EXPECT_EQ(32u, hex.size());
  EXPECT_TRUE(ReadFile(fs.path() + "/t1") == content);
  EXPECT_TRUE(ReadFile(fs.path() + "/t2") == content);
  std::string extents;
  if (testing_util::RunCommand("filefrag -v '" + fs.path() + "/t1' 2>/dev/null", &extents) == 0) {
    EXPECT_NE(std::string::npos, extents.find("shared")) << extents;
  }
}

}  // namespace
}  // namespace delta
