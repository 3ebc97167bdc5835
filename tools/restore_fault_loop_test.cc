// The restore run in this process with the file layer's fault seam armed:
// for every kind of file call and N = 1, 2, ... the Nth call of that kind
// fails, first with ENOSPC and then with EIO, until a run completes without
// the fault firing. Each run must end exactly: lack of space as 254, any
// other fault as 255, and only the failures the restore tolerates (owner,
// mode, times, clean-up, a folder's Mac metadata, a file's Mac metadata but
// for lack of space) with a restore complete but for what they left out.
// The sync folder always holds the old item or the complete new one, and no
// temporary file is left but what a failed clean-up leaves for the next run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "fsutil/fs_fault.h"
#include "fsutil/testing/fault_loop.h"
#include "restore/restore_node.h"
#include "tools/testing/restore_fault_fixture.h"

namespace restore_test {
namespace {

using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::WriteFile;

struct KindName {
  FsCall kind;
  bool writes;  // a kind that can meet a full volume
};
constexpr KindName kKinds[] = {
    {FsCall::kOpenRead, false}, {FsCall::kCreate, true}, {FsCall::kRead, false},   {FsCall::kWrite, true},
    {FsCall::kFallocate, true}, {FsCall::kCopyRange, true}, {FsCall::kSync, true},  {FsCall::kRename, true},
    {FsCall::kMkdir, true},     {FsCall::kUnlink, true},  {FsCall::kXattr, true},  {FsCall::kOwnerModeTimes, true},
};

// The lines of a picture without owner and mode: what a tolerated owner or
// mode failure may leave different.
std::string ContentOnly(const std::string& snapshot) {
  std::istringstream in(snapshot);
  std::string line, kept;
  while (std::getline(in, line)) {
    const size_t mode = line.find(" mode=");
    const size_t size = line.find(" size=");
    kept += line.substr(0, mode);
    if (size != std::string::npos) kept += line.substr(size);
    kept += line.find(" mode=40") != std::string::npos ? " dir\n" : "\n";
  }
  return kept;
}

// `expected` without its lines of side files (and their EA directories)
// that start with `optional` and that `got` lacks.
std::string WithoutMissing(const std::string& got, const std::string& expected, const std::string& optional) {
  std::istringstream in(expected);
  std::string line, kept;
  while (std::getline(in, line)) {
    const bool side_file = line.find("/@eaDir/") != std::string::npos || line.find("/@eaDir dir") != std::string::npos;
    if (!optional.empty() && side_file && line.rfind(optional, 0) == 0 && got.find(line + "\n") == std::string::npos) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

class RestoreFaultLoopTest : public RestoreFaultFixture {
 protected:
  // One restore in this process, so that the fault seam reaches it.
  static int RunInProcess(const std::string& request) {
    const char* argv[] = {request.c_str()};
    return restore::RunRestore(1, argv);
  }

  struct Loop {
    std::string request;                 // unquoted "(view, node, sync)"
    std::string sync_folder;
    std::function<void()> reset;         // puts the old state back
    std::string tolerated_side_files;    // line prefix of side files a run may lack
    std::string eio_side_files;          // and of those it may lack after an I/O error only
  };

  // Runs `loop` for every kind and both errors; returns the number of fault
  // points and prints the tolerated ones.
  int RunLoop(const Loop& loop) {
    loop.reset();
    ResetTask();
    EXPECT_EQ(0, RunInProcess(loop.request));
    const std::string expected = env.Snapshot(loop.sync_folder);
    int points = 0;
    std::map<std::string, int> tolerated;
    std::map<std::string, int> env_check;
    std::map<std::string, int> before_start;
    int left_for_sweep = 0;
    for (const int err : {ENOSPC, EIO}) {
      for (const KindName& kind : kKinds) {
        if (err == ENOSPC && !kind.writes) continue;
        const std::string point = std::string(fs_call_name(kind.kind)) + " " + std::strerror(err);
        std::string before;
        int status = 0;
        points += static_cast<int>(fsutil_testing::RunFaultLoop(
            kind.kind, err,
            [&] {
              loop.reset();
              ResetTask();
              before = env.Snapshot(loop.sync_folder);
            },
            [&] { status = HasFailure() ? 0 : RunInProcess(loop.request); },  // a failed loop ends at once
            [&](const fsutil_testing::FaultRun& run) {
              if (HasFailure()) return;
              const std::string after = env.Snapshot(loop.sync_folder);
              if (!run.fired) {
                EXPECT_EQ(0, status);
                EXPECT_EQ(expected, after);
                return;
              }
              if (status == 0) {
                ++tolerated[point];
                const std::string got = ContentOnly(after);
                std::string want = WithoutMissing(got, ContentOnly(expected), loop.tolerated_side_files);
                if (err == EIO) want = WithoutMissing(got, want, loop.eio_side_files);
                EXPECT_EQ(want, got) << "a run that tolerated a failure restored the whole item";
              } else {
                if (status == 253) {
                  // A look at the destination that fails is a failed
                  // environment check, whatever the reason: the text's conflict.
                  ++env_check[point];
                  EXPECT_EQ(EIO, err) << "a full volume is never a conflict";
                  EXPECT_EQ("restore_conflict", ErrorKey());
                } else if (status == 255 && ErrorKey().empty()) {
                  // The text's start-up failures (reading the configuration,
                  // opening the databases) end the run before the record is used.
                  ++before_start[point];
                  EXPECT_FALSE(env.Task()["data"].isMember("total")) << "a run past its start-up records its failure";
                } else {
                  EXPECT_EQ(err == ENOSPC ? 254 : 255, status);
                  EXPECT_EQ(err == ENOSPC ? "restore_err_no_space" : "err_sys", ErrorKey());
                }
                EXPECT_EQ(before, after) << "a failed run leaves the old item";
              }
              // Only a fault in the clean-up itself (opening or removing what
              // it removes) may leave the run's folder; the next run sweeps it.
              const int left = DownloadFolders(loop.sync_folder);
              if (kind.kind == FsCall::kUnlink || kind.kind == FsCall::kOpenRead) {
                EXPECT_LE(left, 1);
                left_for_sweep += left;
              } else {
                EXPECT_EQ(0, left) << "nothing left behind";
              }
            }));
      }
    }
    // What a failed clean-up left goes with the next run's sweep.
    loop.reset();
    ResetTask();
    EXPECT_EQ(0, RunInProcess(loop.request));
    EXPECT_EQ(0, DownloadFolders(loop.sync_folder));
    std::printf("[  LOOP    ] %d fault points, %d left a folder for the next sweep; tolerated:", points,
                left_for_sweep);
    for (const auto& [point, count] : tolerated) std::printf(" %s x%d;", point.c_str(), count);
    std::printf(" failed start-up:");
    for (const auto& [point, count] : before_start) std::printf(" %s x%d;", point.c_str(), count);
    std::printf(" failed environment checks:");
    for (const auto& [point, count] : env_check) std::printf(" %s x%d;", point.c_str(), count);
    std::printf("\n");
    return points;
  }

  // A file with Mac metadata whose older version is restored over an older
  // file with side files of its own.
  Loop FileLoop(const std::string& owner, const std::string& sync_folder) {
    const std::string original = RandomBytes(6 * 1024, 3);
    const std::string local = MakeFile("f.bin", original, 1600000001);
    const std::string mac = "--mac-attr " + Quote(MacFixture("samba_osx_adouble_non_empty_rfork_w_xattr.bin"));
    const auto first = env.Commit(local, "/f.bin", mac, owner);
    std::string changed = original;
    changed.replace(2000, 1500, RandomBytes(1500, 4));
    MakeFile("f.bin", changed, 1600000002);
    env.Commit(local, "/f.bin", mac, owner);
    EXPECT_EQ(1u, first.size());
    const std::string old_side = sync_folder + "/@eaDir/f.bin@OrvaEAStream";
    return {Bare(first[0]), sync_folder,
            [sync_folder, old_side] {
              WriteFile(sync_folder + "/f.bin", "the old file");
              WriteFile(old_side, "old side file");
              (void)std::filesystem::remove(sync_folder + "/@eaDir/f.bin@OrvaResource");
            },
            "", "/@eaDir/f.bin@"};
  }

  void SetUp() override { MakeSyncFolder(env.home()); }
};

TEST_F(RestoreFaultLoopTest, FileRestore) {
  const Loop loop = FileLoop("alice", env.home());
  EXPECT_GT(RunLoop(loop), 20);
}

TEST_F(RestoreFaultLoopTest, FolderWithMacMetadata) {
  const std::string tree = env.root().Path("src/tree");
  MakeFile("tree/a.bin", RandomBytes(12 * 1024, 5), 1600000010);
  MakeFile("tree/sub/b.bin", RandomBytes(8 * 1024, 6), 1600000020);
  for (const char* item : {"tree/a.bin", "tree/sub/b.bin"}) {
    ASSERT_EQ(0, env.Vesk("macattr to-side " + Quote(MacFixture("samba_osx_adouble_w_xattr.bin")) + " " +
                          Quote(env.root().Path(std::string("src/") + item)) + " >/dev/null"));
  }
  const auto first = env.Commit(tree, "/tree", "--mac-attr " + Quote(MacFixture("samba_osx_adouble_dir_w_xattr.bin")));
  ASSERT_EQ(4u, first.size());
  const std::string home = env.home();
  const Loop loop{Bare(env.view_id(), first[0]["node_id"].asUInt64(), 0), home,
                  [home] {
                    std::filesystem::remove_all(home + "/tree");
                    std::filesystem::remove(home + "/@eaDir/tree@OrvaEAStream");
                    std::filesystem::remove(home + "/@eaDir/tree@OrvaResource");
                  },
                  "/@eaDir/tree@", "/tree/"};
  EXPECT_GT(RunLoop(loop), 20);
}

TEST_F(RestoreFaultLoopTest, FileOfAnEncryptedShare) {
  // The share key comes from the cache daemon, which reads it as root.
  if (geteuid() != 0) GTEST_SKIP() << "the share key is readable by root only";
  env.AddShare("secret", true);
  env.StartCacheDaemon();
  ASSERT_EQ(0, env.Vesk("repo add-share secret >/dev/null 2>&1"));
  const Loop loop = FileLoop("@secret", env.root().Path("shares/secret"));
  EXPECT_GT(RunLoop(loop), 20);
}

}  // namespace
}  // namespace restore_test
