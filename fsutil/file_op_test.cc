/*
 * Tests the file operations in a sandbox folder, with the log sent to a file there so messages can
 * be checked. It covers FSMKDir and FSMKDirFromRoot results, default owners and IsParentPath
 * boundaries. It also covers tree removal that never follows links, even while a folder and a link
 * are swapped concurrently, and moves on one device and onto a tmpfs. Copies are checked to keep
 * the old destination on every failure, with a fault injected at each call in turn, and the
 * temporary-name helpers are checked last. Tests that need root to mount or to change owners skip
 * themselves otherwise.
 */
#include "fsutil/file_op.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "common/testing/sandbox.h"
#include "fsutil/dir_fd.h"
#include "fsutil/fs_fault.h"
#include "fsutil/testing/fault_loop.h"
#include "fsutil/logger.h"

namespace {

using fsutil_testing::FaultRun;
using fsutil_testing::RunFaultLoop;
using testing_util::Exists;
using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::ScopedTmpfs;
using testing_util::WriteFile;

// Sends the log to a file in the sandbox so that tests can read messages.
class FileOpTest : public ::testing::Test {
 protected:
  // Each test logs into its own sandbox file; TearDown returns the logger to stderr after the
  // test.
  void SetUp() override { ASSERT_EQ(0, Logger::Initialize(Logger::kFile, root.Path("log"), "", 3)); }
  void TearDown() override { ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50)); }
  std::string LogText() const { return ReadFile(root.Path("log")); }
  // lstat, so a link to a folder does not count as a folder.
  bool IsFolder(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  SandboxRoot root;
};

TEST_F(FileOpTest, MkdirOnARegularFileFailsAndNamesItsType) {
  const std::string file = root.Path("file");
  WriteFile(file, "x");
  for (bool all_levels : {false, true}) {
    SCOPED_TRACE(all_levels);
    // Both settings stop at the same check, an existing item that is not a folder, before
    // all_levels is looked at.
    EXPECT_EQ(-1, FSMKDir(file, all_levels));
  }
  // The "(1)" is the type code kFileTypeRegular that FSMKDir puts into its message.
  EXPECT_NE(std::string::npos,
            LogText().find("FSMKDir: Create a folder but local file system is not directory '" + file + "' (1)\n"));
}

TEST_F(FileOpTest, MkdirResults) {
  const std::string file = root.Path("file");
  WriteFile(file, "x");
  ASSERT_EQ(0, mkdir(root.Path("existing").c_str(), 0755));
  ASSERT_EQ(0, symlink(root.Path("nowhere").c_str(), root.Path("dangling").c_str()));
  // created means the path is a folder afterwards, so the existing folder counts as true.
  struct Case { const char* name; std::string path; bool all_levels; int want; bool created; };
  // A missing parent makes a single mkdir fail, giving -2. Below a regular file, the query itself
  // fails with ENOTDIR, giving -1. Through the dangling link, lstat finds nothing, giving exists
  // 0, and then creating the levels fails, giving -2.
  const Case cases[] = {
      {"empty path", "", false, -1, false},
      {"existing folder", root.Path("existing"), false, 0, true},
      {"one level", root.Path("one"), false, 0, true},
      {"missing parent without all levels", root.Path("p/q"), false, -2, false},
      {"all levels", root.Path("a/b/c"), true, 0, true},
      {"all levels with a trailing slash", root.Path("t/u/"), true, 0, true},
      {"all levels below a regular file", file + "/d/e", true, -1, false},
      {"all levels through a dangling link", root.Path("dangling/x"), true, -2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, FSMKDir(c.path, c.all_levels));
    EXPECT_EQ(c.created, IsFolder(c.path));
  }
}

TEST_F(FileOpTest, CreatedFoldersTakeTheDefaultOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  // Only the uid is set; the gid left at -1 makes the created folders take the effective gid,
  // which is checked below.
  FSSetDefaultOwner(4321, static_cast<gid_t>(-1));
  const int one = FSMKDir(root.Path("one"), false);
  const int all = FSMKDir(root.Path("a/b"), true);
  // Reset before the assertions, so a failure cannot leave the process-wide default owner set for
  // later tests.
  FSSetDefaultOwner(static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  ASSERT_EQ(0, one);
  ASSERT_EQ(0, all);
  // "one" gets its owner from FSMKDir's own chown; "a" and "a/b" come from the all-levels path,
  // which hands each new folder to GiveDefaultOwner.
  for (const char* name : {"one", "a", "a/b"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(0, stat(root.Path(name).c_str(), &st));
    EXPECT_EQ(4321u, st.st_uid);
    EXPECT_EQ(getegid(), st.st_gid);
  }
}

TEST_F(FileOpTest, IsParentPath) {
  struct Case { const char* root; const char* target; bool want; };
  // "/a/b" against "/a/bc" matches as text but not at a "/" boundary; "/" and "/a/" end in "/" and
  // so already sit at one.
  const Case cases[] = {
      {"/a/b", "/a/bc", false}, {"/a/b", "/a/b/c", true}, {"/a/b", "/a/b", true},
      {"/a/b/c", "/a/b", false}, {"/a/c", "/a/b/c", false}, {"/", "/a", true},
      {"/a/", "/a/b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.target);
    EXPECT_EQ(c.want, IsParentPath(c.root, c.target));
  }
}

TEST_F(FileOpTest, MkdirFromRootCreatesEveryLevelBelowTheRoot) {
  const std::string base = root.Path("base");
  ASSERT_EQ(0, mkdir(base.c_str(), 0755));
  // The levels x, x/y and x/y/z are created one FSMKDir call at a time.
  EXPECT_EQ(0, FSMKDirFromRoot(base, base + "/x/y/z"));
  EXPECT_TRUE(IsFolder(base + "/x/y/z"));
  // When the root equals the target there is no level to create, and the result is 0.
  EXPECT_EQ(0, FSMKDirFromRoot(base, base));

  // A root longer than the target is rejected and logged before IsParentPath is asked.
  EXPECT_EQ(-1, FSMKDirFromRoot(base + "/x/y/z/longer", base + "/x"));
  EXPECT_NE(std::string::npos, LogText().find("whose length is larger then target's"));
  EXPECT_EQ(-1, FSMKDirFromRoot(base + "/x", base + "/xy/z"));
  EXPECT_NE(std::string::npos,
            LogText().find("root '" + base + "/x' is not a parent folder of target '" + base + "/xy/z'\n"));
  // A rejected call creates no level at all.
  EXPECT_FALSE(Exists(base + "/xy"));

  WriteFile(base + "/file", "x");
  // The level base/file already exists as a regular file, so FSMKDir fails on it with -1.
  EXPECT_EQ(-1, FSMKDirFromRoot(base, base + "/file/deeper"));
}

TEST_F(FileOpTest, RemoveTakesAWholeTreeAndAcceptsAMissingPath) {
  const std::string tree = root.Path("tree");
  ASSERT_EQ(0, FSMKDir(tree + "/a/b", true));
  ASSERT_EQ(0, mkdir((tree + "/empty").c_str(), 0755));
  WriteFile(tree + "/a/b/file", "x");
  WriteFile(tree + "/top", "y");
  // A link to a folder outside the tree is removed, not followed.
  const std::string outside = root.Path("outside");
  ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
  WriteFile(outside + "/keep", "z");
  ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/a/link").c_str()));

  EXPECT_EQ(0, FSRemove(tree));
  EXPECT_FALSE(Exists(tree));
  // The link inside the tree was removed as a link, so the folder it pointed to keeps its file.
  EXPECT_TRUE(Exists(outside + "/keep"));
  // A path that does not exist counts as removed.
  EXPECT_EQ(0, FSRemove(root.Path("missing")));
  EXPECT_EQ(-1, FSRemove(""));
}

TEST_F(FileOpTest, MoveOnOneDevice) {
  const std::string src = root.Path("src");
  WriteFile(src, "content");
  EXPECT_EQ(0, FSMove(src, root.Path("dst")));
  EXPECT_EQ("content", ReadFile(root.Path("dst")));
  EXPECT_FALSE(Exists(src));
  EXPECT_EQ(-2, FSMove(src, root.Path("dst2")));
  EXPECT_EQ(-1, FSMove("", root.Path("dst2")));
  EXPECT_EQ(-1, FSMove(root.Path("dst"), ""));
  // A 300-byte name is longer than the usual 255-byte name limit, so rename fails with
  // ENAMETOOLONG, which FSMove reports as -100.
  EXPECT_EQ(-100, FSMove(root.Path("dst"), root.Path(std::string(300, 'n'))));
  // The destination's folders do not exist, so rename fails with ENOENT and the result is -3.
  EXPECT_EQ(-3, FSMove(root.Path("dst"), root.Path("no/such/folder/x")));
}

TEST_F(FileOpTest, MoveAcrossDevicesCopiesFilesAndFoldersAndLeavesLinks) {
  // An 8 MiB tmpfs is a separate device, so rename onto it fails with EXDEV and the copy fallbacks
  // run.
  ScopedTmpfs volume(8 << 20);
  if (!volume.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string bytes = RandomBytes(100000, 1);
  WriteFile(root.Path("file"), bytes);
  EXPECT_EQ(0, FSMove(root.Path("file"), volume.path() + "/file"));
  EXPECT_EQ(bytes, ReadFile(volume.path() + "/file"));
  EXPECT_FALSE(Exists(root.Path("file")));

  ASSERT_EQ(0, symlink("target", root.Path("link").c_str()));
  // Across devices, a link is reported as moved with 0 but stays at its source.
  EXPECT_EQ(0, FSMove(root.Path("link"), volume.path() + "/link"));
  EXPECT_TRUE(Exists(root.Path("link")));
  EXPECT_FALSE(Exists(volume.path() + "/link"));

  ASSERT_EQ(0, FSMKDir(root.Path("tree/sub"), true));
  WriteFile(root.Path("tree/sub/f"), "deep");
  WriteFile(root.Path("tree/g"), "top");
  // The folder is rebuilt entry by entry on the volume and its emptied source is then removed.
  EXPECT_EQ(0, FSMove(root.Path("tree"), volume.path() + "/tree"));
  EXPECT_EQ("deep", ReadFile(volume.path() + "/tree/sub/f"));
  EXPECT_EQ("top", ReadFile(volume.path() + "/tree/g"));
  EXPECT_FALSE(Exists(root.Path("tree")));
}

TEST_F(FileOpTest, CopyOntoAFullVolumeReportsNoSpaceAndLeavesNothing) {
  // A 3 MiB source cannot fit on a 1 MiB volume, so the write fails with ENOSPC and FSCopy returns
  // -2.
  ScopedTmpfs volume(1 << 20);
  if (!volume.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string src = root.Path("big");
  WriteFile(src, RandomBytes(3 << 20, 2));
  const std::string dst = volume.path() + "/big";
  EXPECT_EQ(-2, FSCopy(src, dst, true));
  EXPECT_FALSE(Exists(dst));  // the copy is written beside and removed when it fails
  DirHandle dir;
  ASSERT_EQ(0, FSOpenDir(volume.path(), 0, &dir));
  DirEntry entry;
  int entries = 0;
  while (FSReadDir(&dir, &entry) == 1) ++entries;
  // Only "." and ".." remain, so the staged copy beside the destination was removed.
  EXPECT_EQ(2, entries);  // "." and ".."
  EXPECT_TRUE(Exists(src));  // the source stays when the copy fails
  EXPECT_NE(std::string::npos, LogText().find("CopyFile: write: No space left on device (28)"));
}

TEST_F(FileOpTest, CopyLeavesTheDestinationAloneUntilTheSourceIsChecked) {
  ASSERT_EQ(0, mkdir(root.Path("folder").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(root.Path("fifo").c_str(), 0644));
  WriteFile(root.Path("dst"), "keep me");
  // A folder gives EISDIR, the missing path ENOENT and the FIFO EINVAL after its non-blocking
  // open; each gives -1 while "dst" is untouched.
  for (const char* source : {"folder", "missing", "fifo"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(-1, FSCopy(root.Path(source), root.Path("dst"), false));
    EXPECT_EQ("keep me", ReadFile(root.Path("dst")));
  }
  EXPECT_NE(std::string::npos, LogText().find("CopyFile: open(" + root.Path("folder") + "): Is a directory (21)\n"));
}

TEST_F(FileOpTest, CopyKeepsTheReplacedFilesModeAndAttributesButNotItsHardLinks) {
  WriteFile(root.Path("src"), "new");
  WriteFile(root.Path("dst"), "old");
  ASSERT_EQ(0, chmod(root.Path("dst").c_str(), 0604));
  // Extended attributes may be unsupported here, so they are checked only when this setxattr
  // succeeded.
  const bool has_xattr = setxattr(root.Path("dst").c_str(), "user.keep", "1", 1, 0) == 0;
  // The copy is renamed over "dst" as a new file, so this hard link keeps the old content.
  ASSERT_EQ(0, link(root.Path("dst").c_str(), root.Path("hard").c_str()));
  ASSERT_EQ(0, FSCopy(root.Path("src"), root.Path("dst"), false));
  EXPECT_EQ("new", ReadFile(root.Path("dst")));
  EXPECT_EQ("old", ReadFile(root.Path("hard")));
  struct stat st;
  ASSERT_EQ(0, stat(root.Path("dst").c_str(), &st));
  // The replaced file's mode 0604 is carried over to the copy instead of 0666 less the umask.
  EXPECT_EQ(0604u, st.st_mode & 07777);
  if (has_xattr) {
    char value[2];
    EXPECT_EQ(1, getxattr(root.Path("dst").c_str(), "user.keep", value, sizeof value));
  }
}

TEST_F(FileOpTest, CopyOntoALinkReplacesTheLinkNotItsTarget) {
  WriteFile(root.Path("src"), "new");
  WriteFile(root.Path("target"), "elsewhere");
  // "dst" is a link; the copy must replace the link itself and leave "target" alone.
  ASSERT_EQ(0, symlink(root.Path("target").c_str(), root.Path("dst").c_str()));
  ASSERT_EQ(0, FSCopy(root.Path("src"), root.Path("dst"), false));
  EXPECT_EQ("elsewhere", ReadFile(root.Path("target")));
  struct stat st;
  // lstat shows that "dst" is now a regular file and not a link.
  ASSERT_EQ(0, lstat(root.Path("dst").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("new", ReadFile(root.Path("dst")));
}

// Each call of a copy fails in turn: the destination holds its old bytes or
// the whole copy, lack of space gives -2 and every other failure -1.
TEST_F(FileOpTest, CopyFaultAtEachCall) {
  const std::string bytes = RandomBytes(100000, 5);
  WriteFile(root.Path("src"), bytes);
  for (const bool existing : {true, false}) {
    for (const int err : {ENOSPC, EIO}) {
      SCOPED_TRACE(existing ? "destination exists" : "new destination");
      // rc is written by the call lambda and read by the check lambda of the same run.
      int rc = 0;
      const int64_t points = RunFaultLoop(
          FsCall::kAny, err,
          [&] {
            (void)unlink(root.Path("dst").c_str());
            // Every run starts from the same state: no "dst", or a "dst" holding "old".
            if (existing) WriteFile(root.Path("dst"), "old");
          },
          [&] { rc = FSCopy(root.Path("src"), root.Path("dst"), false); },
          [&](const FaultRun& run) {
            // A fault in the last fsync of the folder comes after the copy is in place.
            if (rc == 0) {
              // A success is allowed only when no fault fired or when the fault hit a sync call,
              // which comes after the copy is in place.
              EXPECT_TRUE(!run.fired || run.fired_kind == FsCall::kSync);
              EXPECT_EQ(bytes, ReadFile(root.Path("dst")));
            } else {
              // ENOSPC maps to -2 and EIO to -1, as FSCopy's failures are classified.
              EXPECT_EQ(run.err == ENOSPC ? -2 : -1, rc);
              if (existing) {
                EXPECT_EQ("old", ReadFile(root.Path("dst")));
              } else {
                EXPECT_FALSE(Exists(root.Path("dst")));
              }
            }
            // The sandbox must hold only the source, the destination and the log file, whatever
            // the outcome.
            std::vector<std::string> names;
            DirFd dir;
            ASSERT_EQ(0, DirFd::Open(root.root().c_str(), &dir));
            ASSERT_EQ(0, dir.List(&names));
            for (const std::string& name : names) {
              EXPECT_TRUE(name == "src" || name == "dst" || name == "log") << name;  // no temporary file left
            }
          });
      // Prints how many fault points each combination of destination and errno ran through.
      std::printf("FSCopy fault points (destination %s, errno %d): %lld\n", existing ? "exists" : "new", err,
                  static_cast<long long>(points));
    }
  }
}

TEST_F(FileOpTest, CopyResults) {
  const std::string bytes = RandomBytes(70000, 3);
  WriteFile(root.Path("src"), bytes);
  // The 200000-byte destination must end up with exactly the 70000 bytes of the source.
  WriteFile(root.Path("longer"), std::string(200000, 'x'));
  EXPECT_EQ(0, FSCopy(root.Path("src"), root.Path("longer"), false));
  EXPECT_EQ(bytes, ReadFile(root.Path("longer")));  // truncated first
  EXPECT_EQ(0, FSCopy(root.Path("src"), root.Path("moved"), true));
  EXPECT_EQ(bytes, ReadFile(root.Path("moved")));
  EXPECT_FALSE(Exists(root.Path("src")));

  // "src" was removed by the copy before, so opening it fails with ENOENT.
  EXPECT_EQ(-1, FSCopy(root.Path("src"), root.Path("x"), false));
  EXPECT_NE(std::string::npos,
            LogText().find("CopyFile: open(" + root.Path("src") + "): No such file or directory (2)\n"));
  // The folder "no" does not exist, so creating the staged file fails and the result is -1.
  EXPECT_EQ(-1, FSCopy(root.Path("moved"), root.Path("no/folder"), false));
}

TEST_F(FileOpTest, CopyOntoItselfIsRefusedAndKeepsTheBytes) {
  const std::string bytes = RandomBytes(5000, 4);
  WriteFile(root.Path("f"), bytes);
  // The destination is followed to the same device and inode as the source, so the copy is refused
  // before staging and remove_source never takes effect.
  ASSERT_EQ(0, symlink(root.Path("f").c_str(), root.Path("alias").c_str()));
  EXPECT_EQ(-1, FSCopy(root.Path("f"), root.Path("alias"), true));
  EXPECT_EQ(bytes, ReadFile(root.Path("f")));
}

// A folder swapped for a link to another folder while the removal runs is
// removed as the link; what the link points to stays.
TEST_F(FileOpTest, RemoveNeverFollowsALinkSwappedInForAFolder) {
  ASSERT_EQ(0, mkdir(root.Path("outside").c_str(), 0755));
  WriteFile(root.Path("outside/secret"), "s");
  // Runs at most 150 rounds and stops early once the file outside is gone, which the final check
  // then reports.
  for (int round = 0; round < 150 && Exists(root.Path("outside/secret")); ++round) {
    ASSERT_EQ(0, FSMKDir(root.Path("tree/victim/deeper"), true));
    for (int i = 0; i < 20; ++i) WriteFile(root.Path("tree/victim/f" + std::to_string(i)), "x");
    ASSERT_EQ(0, symlink(root.Path("outside").c_str(), root.Path("swap").c_str()));
    std::atomic<bool> stop{false};
    // The removal starts only after 100 swaps, so that it runs while the swaps are still going on.
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      // The folder and the link trade places as fast as the kernel allows.
      const std::string victim = root.Path("tree/victim"), swap = root.Path("swap");
      // RENAME_EXCHANGE swaps the folder and the link atomically; the loop also ends when a swap
      // fails, for example once the removal has taken "victim".
      while (!stop.load() && renameat2(AT_FDCWD, victim.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    });
    while (swaps.load() < 100) std::this_thread::yield();
    (void)FSRemove(root.Path("tree"));
    stop.store(true);
    // Once the swapper has stopped, the cleanup removes whichever of "swap" and "tree" survived,
    // so the next round starts clean.
    swapper.join();
    (void)FSRemove(root.Path("swap"));
    (void)FSRemove(root.Path("tree"));
  }
  EXPECT_EQ("s", ReadFile(root.Path("outside/secret")));
}

TEST_F(FileOpTest, MktempCreatesDistinctEmptyFiles) {
  ustring a, b;
  ASSERT_EQ(0, FSMktemp(root.root(), &a));
  ASSERT_EQ(0, FSMktemp(root.root(), &b));
  EXPECT_NE(a, b);
  // The created path starts with the folder followed by "/".
  EXPECT_EQ(root.root() + "/", a.substr(0, root.root().size() + 1));
  struct stat st;
  ASSERT_EQ(0, stat(a.c_str(), &st));
  EXPECT_EQ(0, st.st_size);
  // The mode is 0666 whatever the umask, because FSMktemp sets it with fchmod after creation.
  EXPECT_EQ(0666u, st.st_mode & 0777);
  ustring c = "unchanged";
  // mkstemp fails in the missing folder and `*path` keeps its old value.
  EXPECT_EQ(-1, FSMktemp(root.Path("missing"), &c));
  EXPECT_EQ("unchanged", c);
  // The log names the pattern as it was before mkstemp changed the buffer.
  EXPECT_NE(std::string::npos, LogText().find("mkstemp(" + root.Path("missing") + "/XXXXXX): No such file"));
}

TEST_F(FileOpTest, TempPathsAreFreshNamesThatAreNotCreated) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    ustring path;
    ASSERT_EQ(0, FSCreateTempPath(root.root(), &path));
    // The path is the folder, a "/", and an eight-character name.
    ASSERT_EQ(root.root().size() + 1 + 8, path.size());
    const std::string name = path.substr(root.root().size() + 1);
    EXPECT_EQ(std::string::npos,
              name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"))
        << name;
    EXPECT_TRUE(names.insert(name).second) << name;
    // FSCreateTempPath only makes up a name; nothing exists at that path.
    EXPECT_FALSE(Exists(path));
  }
}

}  // namespace
