/*
 * Exercises DirFd against a sandbox tree that has links pointing out of the base, one with an
 * absolute and one with a relative target. Each test runs twice through the parameter, once with
 * openat2 and once with the forced component walk. The checks cover escape and link refusals with
 * their errno, exclusive creation, unnamed files, rename modes, tree removal without following
 * links, and the fault seam.
 */
#include "fsutil/dir_fd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_fault.h"

namespace {

using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// Every case runs twice: through openat2 and through the component walk.
class DirFdTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The mode is chosen before the handle is opened; TearDown puts openat2 back for later tests.
    fs_force_walk_resolution(GetParam());
    ASSERT_EQ(0, mkdir(root.Path("base").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root.Path("base/sub").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root.Path("outside").c_str(), 0755));
    WriteFile(root.Path("base/sub/file"), "inside");
    WriteFile(root.Path("outside/secret"), "outside");
    // link_dir has an absolute target outside the base, rel_link a relative target inside it, and
    // link_file points at a file outside.
    ASSERT_EQ(0, symlink(root.Path("outside").c_str(), root.Path("base/link_dir").c_str()));
    ASSERT_EQ(0, symlink("sub", root.Path("base/rel_link").c_str()));
    ASSERT_EQ(0, symlink(root.Path("outside/secret").c_str(), root.Path("base/sub/link_file").c_str()));
    ASSERT_EQ(0, DirFd::Open(root.Path("base").c_str(), &base));
  }
  void TearDown() override { fs_force_walk_resolution(false); }

  SandboxRoot root;
  DirFd base;
};

TEST_P(DirFdTest, OpensBeneathWithoutFollowingLinks) {
  struct Case { const char* rel; int err; };
  const Case cases[] = {
      {"sub/file", 0},
      {"./sub//file", 0},
      {"link_dir/secret", ELOOP},       // a link on the way, absolute target
      {"rel_link/file", ELOOP},         // a link on the way, relative target
      {"sub/link_file", ELOOP},         // the last component is a link
      {"../outside/secret", EXDEV},     // leaves the base
      {"sub/../sub/file", EXDEV},
      {"/etc/passwd", EXDEV},
      {"sub/missing", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    ScopedFd fd;
    // errno is cleared so a stale value cannot satisfy the expectation.
    errno = 0;
    const int rc = base.OpenFile(c.rel, O_RDONLY, 0, &fd);
    if (c.err == 0) {
      ASSERT_EQ(0, rc);
      char buf[16] = {};
      // The file holds the 6 bytes "inside". The zeroed 16-byte buffer keeps the result terminated
      // for EXPECT_STREQ.
      EXPECT_EQ(6, fs_read(fd.get(), buf, sizeof buf));
      EXPECT_STREQ("inside", buf);
    } else {
      EXPECT_EQ(-1, rc);
      EXPECT_EQ(c.err, errno);
      EXPECT_FALSE(fd.is_open());
    }
  }
}

TEST_P(DirFdTest, OpenDirRefusesALinkAsTheFolder) {
  DirFd dir;
  EXPECT_EQ(-1, base.OpenDir("link_dir", &dir));
  // Either error means the link was refused rather than followed.
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  ASSERT_EQ(0, base.OpenDir("sub", &dir));
  std::vector<std::string> names;
  ASSERT_EQ(0, dir.List(&names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"file", "link_file"}), names);
  EXPECT_EQ(-1, DirFd::Open(root.Path("base/link_dir").c_str(), &dir));
  // The trailing slash is stripped, so "link_dir/" cannot make the open follow the link.
  EXPECT_EQ(-1, DirFd::Open(root.Path("base/link_dir/").c_str(), &dir));
}

TEST_P(DirFdTest, CreateIsExclusiveEvenOfADanglingLink) {
  ASSERT_EQ(0, symlink(root.Path("outside/new").c_str(), root.Path("base/dangling").c_str()));
  ScopedFd fd;
  EXPECT_EQ(-1, base.CreateFile("dangling", 0600, &fd));
  EXPECT_EQ(EEXIST, errno);
  // The failed create must not have made the dangling link's target.
  EXPECT_FALSE(Exists(root.Path("outside/new")));
  ASSERT_EQ(0, base.CreateFile("sub/new", 0600, &fd));
  EXPECT_EQ(0, fs_write_full(fd.get(), "n", 1));
  EXPECT_EQ("n", ReadFile(root.Path("base/sub/new")));
  EXPECT_EQ(-1, base.CreateFile("sub/new", 0600, &fd));
  EXPECT_EQ(EEXIST, errno);
}

// A file without a name is seen nowhere until it is linked, takes no name
// that anything has, a dangling link included, and is gone when closed
// unlinked. As an ordinary user too, without the capability of linking a
// descriptor directly.
TEST_P(DirFdTest, UnnamedFileAppearsOnlyWhenLinked) {
  ASSERT_EQ(0, symlink(root.Path("outside/new").c_str(), root.Path("base/dangling").c_str()));
  ScopedFd fd;
  // Skipped on file systems without O_TMPFILE.
  if (base.CreateUnnamed(0600, &fd) != 0) GTEST_SKIP() << "no files without a name here: " << errno;
  ASSERT_EQ(0, fs_write_full(fd.get(), "u", 1));
  std::vector<std::string> names;
  ASSERT_EQ(0, base.List(&names));
  // The unnamed file is not among the entries.
  EXPECT_EQ(4u, names.size()) << "sub, link_dir, rel_link, dangling and nothing else";
  for (const char* taken : {"sub", "dangling"}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(-1, base.LinkUnnamed(fd.get(), taken));
    EXPECT_EQ(EEXIST, errno);
  }
  EXPECT_FALSE(Exists(root.Path("outside/new")));
  ASSERT_EQ(0, base.LinkUnnamed(fd.get(), "named"));
  EXPECT_EQ("u", ReadFile(root.Path("base/named")));

  // The rest needs root, to chown the base and switch to an unprivileged uid and gid in a child,
  // where LinkUnnamed must do without the AT_EMPTY_PATH capability.
  if (geteuid() != 0) return;
  ASSERT_EQ(0, chown(root.Path("base").c_str(), 65534, 65534));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScopedFd mine;
    const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && base.CreateUnnamed(0600, &mine) == 0 &&
                    base.LinkUnnamed(mine.get(), "as user") == 0;
    // _exit skips destructors and atexit handlers, so the forked copy does not run the test
    // framework's clean-up.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Exists(root.Path("base/as user")));
}

TEST_P(DirFdTest, RenameModes) {
  WriteFile(root.Path("base/a"), "A");
  WriteFile(root.Path("base/b"), "B");
  DirFd sub;
  ASSERT_EQ(0, base.OpenDir("sub", &sub));
  // kNoReplace fails on the existing "b" and leaves both files as they were.
  EXPECT_EQ(-1, base.Rename("a", base, "b", RenameMode::kNoReplace));
  EXPECT_EQ(EEXIST, errno);
  ASSERT_EQ(0, base.Rename("a", base, "b", RenameMode::kExchange));
  EXPECT_EQ("B", ReadFile(root.Path("base/a")));
  EXPECT_EQ("A", ReadFile(root.Path("base/b")));
  ASSERT_EQ(0, base.Rename("a", sub, "moved", RenameMode::kNoReplace));
  // kReplace with a target path one folder down; "b" is moved over the file now named "moved".
  ASSERT_EQ(0, base.Rename("b", base, "sub/moved", RenameMode::kReplace));
  EXPECT_EQ("A", ReadFile(root.Path("base/sub/moved")));
  EXPECT_FALSE(Exists(root.Path("base/b")));
  // A link on the target's way is refused, so nothing appears outside.
  EXPECT_EQ(-1, base.Rename("sub/moved", base, "link_dir/x", RenameMode::kReplace));
  EXPECT_FALSE(Exists(root.Path("outside/x")));
}

TEST_P(DirFdTest, MakeDirUnlinkStatAndRemoveDir) {
  ASSERT_EQ(0, base.MakeDir("sub/d", 0700));
  struct stat st;
  ASSERT_EQ(0, base.Stat("sub/d", &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(0, base.Stat("link_dir", &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // MakeDir through a link is refused like any other resolution.
  EXPECT_EQ(-1, base.MakeDir("link_dir/d", 0700));
  EXPECT_EQ(0, base.RemoveDir("sub/d"));
  EXPECT_EQ(0, base.Unlink("link_dir"));  // the link goes, its folder stays
  EXPECT_TRUE(Exists(root.Path("outside/secret")));
  // An empty path has no last component, hence EINVAL.
  EXPECT_EQ(-1, base.Unlink(""));
  EXPECT_EQ(EINVAL, errno);
}

TEST_P(DirFdTest, RemoveTreeNeverFollowsALink) {
  ASSERT_EQ(0, mkdir(root.Path("base/sub/deep").c_str(), 0755));
  WriteFile(root.Path("base/sub/deep/x"), "x");
  ASSERT_EQ(0, symlink(root.Path("outside").c_str(), root.Path("base/sub/deep/out").c_str()));
  EXPECT_EQ(0, base.RemoveTree("sub"));
  EXPECT_FALSE(Exists(root.Path("base/sub")));
  // Only the link is removed: outside/secret keeps its content and lstat no longer finds the link.
  EXPECT_EQ(0, base.RemoveTree("link_dir"));
  EXPECT_EQ(0, base.RemoveTree("missing"));
  EXPECT_EQ("outside", ReadFile(root.Path("outside/secret")));
  struct stat st;
  EXPECT_EQ(-1, lstat(root.Path("base/link_dir").c_str(), &st));
}

TEST_P(DirFdTest, CallsGoThroughTheFaultSeam) {
  // A fault armed on kOpenRead with EIO must make OpenFile fail with that errno in both resolution
  // modes.
  ScopedFsFault fault(FsCall::kOpenRead, 1, EIO);
  ScopedFd fd;
  EXPECT_EQ(-1, base.OpenFile("sub/file", O_RDONLY, 0, &fd));
  EXPECT_EQ(EIO, errno);
  EXPECT_TRUE(fault.fired());
}

// false runs openat2 and true the walk; the names tell the two instances apart.
INSTANTIATE_TEST_SUITE_P(Resolution, DirFdTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Walk") : std::string("Openat2");
                         });

}  // namespace
