/*
 * Exercises DecryptFile in both directions. It covers round trips checked against openssl and an
 * independent MD4 reader, invalid containers, open, read and cancel failures, and what the log
 * holds. It also covers the two write failures, a full volume and the file-size limit. Every
 * failure case also checks that no destination file is left.
 */
#include "store/decrypt_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "delta/simple_file_reader.h"
#include "store/testing/store_test_util.h"

namespace {

using store_test::CapturedLog;
using store_test::ListNames;
using store_test::OpensslEnc;
using store_test::ShareKey;
using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::ScopedTmpfs;
using testing_util::WriteFile;

// The hex MD4 of the file at `path`, through the delta library's reader.
std::string Md4Of(const std::string& path) {
  std::string hex;
  delta::SimpleFileReader reader;
  reader.SetSource(path);
  reader.SetDigestOutput(&hex);
  EXPECT_EQ(0, reader.Read());
  return hex;
}

class DecryptFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return root.Path(name); }
  SandboxRoot root;
  // Captures the store log inside the sandbox, so each test can search the messages written while
  // it ran.
  CapturedLog log{root.Path("store.log"), root.Path("levels.conf")};
  FileOpStatus status;
};

TEST_F(DecryptFileTest, RoundTripsAndInteroperatesWithOpenssl) {
  // The sizes cover empty, less than one block, exactly one block, one byte past 16 KiB, and more
  // than 2 MiB.
  for (size_t size : {size_t{0}, size_t{1}, size_t{16}, size_t{16385}, size_t{2 * 1048576 + 3}}) {
    SCOPED_TRACE(size);
    const std::string plain = testing_util::RandomBytes(size, static_cast<unsigned>(size));
    WriteFile(Path("plain"), plain);
    const std::string want_md4 = Md4Of(Path("plain"));
    std::string md4;
    ASSERT_EQ(0, DecryptFile(&status, Path("plain"), Path("ours"), ShareKey(), true, &md4));
    EXPECT_EQ(kFileOpOk, status.error);
    EXPECT_EQ(want_md4, md4);
    // With 16-byte blocks, the container is the plain size rounded down to a whole block plus one
    // more block of padding: 0 gives 16, 1 gives 16, 16 gives 32 and 16385 gives 16400.
    EXPECT_EQ(size / 16 * 16 + 16, ReadFile(Path("ours")).size());
    // Decrypting with openssl here, and encrypting with it below, checks the container format in
    // both directions, not only that the code round-trips with itself.
    ASSERT_EQ(0, OpensslEnc(false, ShareKey(), Path("ours"), Path("by-openssl")));
    EXPECT_TRUE(plain == ReadFile(Path("by-openssl")));
    ASSERT_EQ(0, OpensslEnc(true, ShareKey(), Path("plain"), Path("theirs")));
    md4.clear();
    ASSERT_EQ(0, DecryptFile(&status, Path("theirs"), Path("back"), ShareKey(), false, &md4));
    EXPECT_TRUE(plain == ReadFile(Path("back")));
    EXPECT_EQ(want_md4, md4);
    struct stat st;
    ASSERT_EQ(0, stat(Path("back").c_str(), &st));
    // Masking out the group and other write bits makes the check independent of the umask,
    // provided the file was created with 0644.
    EXPECT_EQ(0644u, st.st_mode & 0777 & ~0022u);
  }
}

TEST_F(DecryptFileTest, InvalidContainerFailsAndRemovesTheDestination) {
  WriteFile(Path("plain"), testing_util::RandomBytes(50000, 8));
  ASSERT_EQ(0, OpensslEnc(true, ShareKey(), Path("plain"), Path("good")));
  const std::string good = ReadFile(Path("good"));
  std::string damaged = good;
  // Flipping the last byte damages the final block, which carries the padding.
  damaged[damaged.size() - 1] ^= 0x21;
  std::string wrong_key = ShareKey();
  wrong_key[31] ^= 0x80;
  struct Case { const char* name; std::string container; std::string key; };
  // Cutting 9 bytes leaves a length that is not a whole number of blocks. Flipping one bit of the
  // key's last byte is enough to make a wrong key.
  const Case cases[] = {
      {"wrong key", good, wrong_key},
      {"truncated", good.substr(0, good.size() - 9), ShareKey()},
      {"damaged last block", damaged, ShareKey()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("stored"), c.container);
    // A destination that already exists shows that a failure removes it rather than leaving old or
    // partial content behind.
    WriteFile(Path("out"), "left from before");
    // The sentinel shows that a failed call leaves the digest output untouched.
    std::string md4 = "unchanged";
    EXPECT_EQ(-1, DecryptFile(&status, Path("stored"), Path("out"), c.key, false, &md4));
    EXPECT_EQ(kFileOpFailed, status.error);
    EXPECT_FALSE(Exists(Path("out")));
    EXPECT_EQ("unchanged", md4);
  }
  EXPECT_TRUE(log.Has("Failed to read from '" + Path("stored") + "'"));
}

TEST_F(DecryptFileTest, OpenAndReadFailuresAreLoggedAndLeaveNothing) {
  WriteFile(Path("plain"), "abc");
  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0755));
  struct Case { const char* name; std::string source; std::string destination; std::string message; };
  // A directory opens for reading but its first read fails, which reaches the read-failure path
  // after both files are open.
  const Case cases[] = {
      {"missing source", Path("none"), Path("out"), "Cannot open source file " + Path("none") + "."},
      {"destination folder missing", Path("plain"), Path("no/out"),
       "Cannot open destination file " + Path("no/out") + "."},
      {"source unreadable midway", Path("folder"), Path("out"), "Failed to read from '" + Path("folder") + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, DecryptFile(&status, c.source, c.destination, ShareKey(), true));
    EXPECT_EQ(kFileOpFailed, status.error);
    EXPECT_FALSE(Exists(c.destination));
    EXPECT_TRUE(log.Has(c.message));
  }
}

TEST_F(DecryptFileTest, CancelFlagStopsTheCopy) {
  WriteFile(Path("plain"), "abc");
  // The flag is raised before the call, so the loop's first check stops the copy before any read.
  const int32_t cancel = 1;
  status.cancel = &cancel;
  EXPECT_EQ(-1, DecryptFile(&status, Path("plain"), Path("out"), ShareKey(), true));
  EXPECT_EQ(kFileOpFailed, status.error);
  EXPECT_FALSE(Exists(Path("out")));
}

TEST_F(DecryptFileTest, MessagesNameDirectionAndNeverTheKey) {
  WriteFile(Path("plain"), "abc");
  ASSERT_EQ(0, DecryptFile(&status, Path("plain"), Path("stored"), ShareKey(), true));
  ASSERT_EQ(0, DecryptFile(&status, Path("stored"), Path("back"), ShareKey(), false));
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("Encrypt file from " + Path("plain") + " to " + Path("stored")));
  EXPECT_NE(std::string::npos, text.find("Decrypt file from " + Path("stored") + " to " + Path("back")));
  EXPECT_NE(std::string::npos, text.find("Done for the En/Decryption."));
  // Both the raw key bytes and their hex form are searched for, so neither appears in any message.
  EXPECT_EQ(std::string::npos, text.find(ShareKey().substr(0, 8)));
  EXPECT_EQ(std::string::npos, text.find(store_test::Hex(ShareKey().substr(0, 8))));
}

TEST_F(DecryptFileTest, FullVolumeGivesNoSpaceInBothDirections) {
  // A 256 KiB volume cannot hold a 1 MiB output, so a write hits ENOSPC in either direction.
  ScopedTmpfs volume(256 * 1024);
  // Mounting the small volume needs root; without it the test is skipped rather than failed.
  if (!volume.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string plain = testing_util::RandomBytes(1048576, 12);
  WriteFile(Path("plain"), plain);
  ASSERT_EQ(0, OpensslEnc(true, ShareKey(), Path("plain"), Path("stored")));
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt);
    const std::string out = volume.path() + "/out";
    EXPECT_EQ(-1, DecryptFile(&status, Path(encrypt ? "plain" : "stored"), out, ShareKey(), encrypt));
    EXPECT_EQ(kFileOpNoSpace, status.error);
    EXPECT_TRUE(ListNames(volume.path()).empty());
    EXPECT_TRUE(log.Has("Failed to write to '" + out + "'"));
  }
}

TEST_F(DecryptFileTest, WritePastFileSizeLimitGivesFileTooLarge) {
  WriteFile(Path("plain"), testing_util::RandomBytes(300000, 13));
  ASSERT_EQ(0, OpensslEnc(true, ShareKey(), Path("plain"), Path("stored")));
  const std::string out = Path("out");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child ignores SIGXFSZ, so a write past the limit fails with EFBIG instead of killing it.
    // The limit is set only in the child, so the test process still writes freely.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileOpStatus child;
    int rc = DecryptFile(&child, Path("stored"), out, ShareKey(), false);
    // The exit code carries the negated status, 4 for kFileOpFileTooLarge. 100 flags a wrong
    // return value or a destination left behind.
    _exit(rc == -1 && !Exists(out) ? -child.error : 100);
  }
  int wstatus = 0;
  ASSERT_EQ(pid, waitpid(pid, &wstatus, 0));
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(-kFileOpFileTooLarge, WEXITSTATUS(wstatus));
}

}  // namespace
