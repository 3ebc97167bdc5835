// vesk-restore when the sync folder's volume fills up at any write, when a
// run is killed at any moment, and when two runs share one sync folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "tools/testing/restore_fault_fixture.h"

namespace restore_test {
namespace {

using testing_util::ReadFile;
using testing_util::RandomBytes;
using testing_util::WriteFile;

constexpr size_t kPage = 4096;
constexpr size_t kMaxPages = 256;

// What one sweep over the volume sizes saw.
struct SweepReport {
  int faults = 0;    // sizes at which the restore failed
  int no_space = 0;  // of those, failures reported as lack of space
  size_t pages = 0;  // the first size at which it succeeded
};

class RestoreReliabilityTest : public RestoreFaultFixture {
 protected:
  // Restores `request` into a fresh sync folder of the view's owner in a
  // roomy place; the picture of that folder afterwards.
  std::string RestoreWithRoom(uint64_t view_id, const std::string& request) {
    const std::string folder = env.root().Path("roomy-" + std::to_string(++m_roomy));
    MakeSyncFolder(folder);
    SetSyncFolder(view_id, folder);
    EXPECT_EQ(0, env.Restore(request));
    return env.Snapshot(folder);
  }

  // Restores `request` with the owner's sync folder on a tmpfs of 1, 2, 3,
  // ... pages, so that space runs out at each write of the restore in turn,
  // until one run succeeds; that one must leave `expected`. Every failed run
  // must report itself and leave the sync folder as it found it.
  SweepReport SweepVolumeSize(uint64_t view_id, const std::string& request, const std::string& expected) {
    SweepReport report;
    std::string statuses;
    for (size_t pages = 1; pages <= kMaxPages; ++pages) {
      SCOPED_TRACE(testing::Message() << "tmpfs of " << pages << " pages");
      testing_util::ScopedTmpfs tmpfs(pages * kPage);
      if (!tmpfs.mounted()) continue;  // too small to mount at all
      MakeSyncFolder(tmpfs.path());
      SetSyncFolder(view_id, tmpfs.path());
      ResetTask();
      const std::string before = env.Snapshot(tmpfs.path());
      const int status = env.Restore(request);
      statuses += std::to_string(status) + " ";
      if (status == 0) {
        EXPECT_EQ(expected, env.Snapshot(tmpfs.path())) << "a successful restore is complete";
        report.pages = pages;
        std::printf("[  SWEEP   ] %d fault points (%d no space), restored at %zu pages; statuses %s\n",
                    report.faults, report.no_space, pages, statuses.c_str());
        return report;
      }
      ++report.faults;
      if (status == 254) ++report.no_space;
      EXPECT_EQ(254, status) << "a full volume is reported as such at every write";
      EXPECT_EQ("restore_err_no_space", ErrorKey());
      EXPECT_EQ(before, env.Snapshot(tmpfs.path())) << "a failed restore leaves the sync folder as it was";
      EXPECT_EQ(0, DownloadFolders(tmpfs.path()));
    }
    ADD_FAILURE() << "no size up to " << kMaxPages << " pages let the restore succeed";
    return report;
  }

  // A file committed twice, with Mac metadata: restoring the first version
  // applies a patch to the basis.
  Json::Value CommitPatchedFile(const std::string& owner, const std::string& view_path) {
    const std::string original = RandomBytes(6 * 1024, 3);
    const std::string local = MakeFile("patched.bin", original, 1600000001);
    const auto first = env.Commit(local, view_path, "--mac-attr " + Quote(MacFixture("samba_osx_adouble_non_empty_rfork_w_xattr.bin")), owner);
    std::string changed = original;
    changed.replace(2000, 1500, RandomBytes(1500, 4));
    MakeFile("patched.bin", changed, 1600000002);
    env.Commit(local, view_path, "--mac-attr " + Quote(MacFixture("samba_osx_adouble_non_empty_rfork_w_xattr.bin")), owner);
    EXPECT_EQ(1u, first.size());
    return first.empty() ? Json::Value() : first[0];
  }

  // A folder with Mac metadata holding two files with side files (one of
  // them with two versions) and a subfolder.
  Json::Value CommitTree(const std::string& owner) {
    const std::string tree = env.root().Path("src/tree");
    MakeFile("tree/a.bin", RandomBytes(12 * 1024, 5), 1600000010);
    MakeFile("tree/sub/b.bin", RandomBytes(8 * 1024, 6), 1600000020);
    for (const char* item : {"tree/a.bin", "tree/sub/b.bin"}) {
      EXPECT_EQ(0, env.Vesk("macattr to-side " + Quote(MacFixture("samba_osx_adouble_w_xattr.bin")) + " " +
                            Quote(env.root().Path(std::string("src/") + item)) + " >/dev/null"));
    }
    const std::string mac = "--mac-attr " + Quote(MacFixture("samba_osx_adouble_dir_w_xattr.bin"));
    const auto first = env.Commit(tree, "/tree", mac, owner);
    std::string changed = ReadFile(tree + "/a.bin");
    changed.replace(4000, 2000, RandomBytes(2000, 7));
    MakeFile("tree/a.bin", changed, 1600000011);
    env.Commit(tree, "/tree", mac, owner);
    EXPECT_EQ(4u, first.size());
    return first.empty() ? Json::Value() : first[0];
  }

  // The restore of `committed` against every volume size, for a file and
  // for a folder.
  void SweepFileAndFolder(const Json::Value& file, const Json::Value& folder) {
    const uint64_t view_id = file["view_id"].asUInt64();
    const std::string file_request = Request(file);
    const std::string folder_request = Request(folder["view_id"].asUInt64(), folder["node_id"].asUInt64(), 0);
    const std::string file_expected = RestoreWithRoom(view_id, file_request);
    ASSERT_NE(std::string::npos, file_expected.find("@OrvaResource")) << "the file comes with its side files";
    const std::string folder_expected = RestoreWithRoom(view_id, folder_request);
    ASSERT_NE(std::string::npos, folder_expected.find("/tree/sub/@eaDir/b.bin@OrvaEAStream")) << folder_expected;

    const SweepReport file_report = SweepVolumeSize(view_id, file_request, file_expected);
    const SweepReport folder_report = SweepVolumeSize(view_id, folder_request, folder_expected);
    EXPECT_GT(file_report.no_space, 3);
    EXPECT_GT(folder_report.no_space, 3);
    RecordProperty("file_fault_points", file_report.faults);
    RecordProperty("folder_fault_points", folder_report.faults);
  }

  int m_roomy = 0;
};

TEST_F(RestoreReliabilityTest, NoSpaceAtEveryWriteIsReportedAndLeavesTheSyncFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  const Json::Value file = CommitPatchedFile("alice", "/patched.bin");
  const Json::Value folder = CommitTree("alice");
  SweepFileAndFolder(file, folder);
}

TEST_F(RestoreReliabilityTest, NoSpaceAtEveryWriteOfAnEncryptedShare) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  env.AddShare("secret", true);
  env.StartCacheDaemon();
  ASSERT_EQ(0, env.Vesk("repo add-share secret >/dev/null 2>&1"));
  const Json::Value file = CommitPatchedFile("@secret", "/patched.bin");
  const Json::Value folder = CommitTree("@secret");
  SweepFileAndFolder(file, folder);
}

TEST_F(RestoreReliabilityTest, KilledRunsLeaveNoPartialItemAndTheNextRunSweepsTheirFolders) {
  const std::string original = RandomBytes(3 << 20, 21);
  const std::string big = MakeFile("big.bin", original, 1600000001);
  const auto first = env.Commit(big, "/big.bin");
  std::string changed = original;
  changed.replace(100000, 50000, RandomBytes(50000, 22));
  MakeFile("big.bin", changed, 1600000002);
  env.Commit(big, "/big.bin");
  for (int i = 0; i < 8; ++i) MakeFile("many/f" + std::to_string(i) + ".bin", RandomBytes(384 << 10, 30 + i));
  const auto tree = env.Commit(env.root().Path("src/many"), "/many");
  ASSERT_EQ(1u, first.size());
  ASSERT_EQ(9u, tree.size());
  WriteFile(env.home() + "/keep.txt", "keep");
  const std::string baseline = env.Snapshot(env.home());

  struct Target { std::string request; std::string destination; std::string complete; double micros = 0; };
  Target targets[] = {{Bare(first[0]), env.home() + "/big.bin", "", 0},
                      {Bare(tree[0]), env.home() + "/many", "", 0}};
  for (Target& target : targets) {  // whole runs: the result, and how long the fastest takes
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(0, WaitFor(StartRestore(target.request)));
      const double micros =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      target.micros = run == 0 ? micros : std::min(target.micros, micros);
      target.complete = env.Snapshot(env.home());
      std::filesystem::remove_all(target.destination);
    }
  }

  constexpr int kIterations = 30;
  std::mt19937 random(20261213);
  int killed = 0;
  int most_left = 0;  // download folders of killed runs seen at once
  for (int i = 0; i < kIterations; ++i) {
    SCOPED_TRACE(i);
    const Target& target = targets[i % 2];
    std::uniform_int_distribution<int> delay(0, static_cast<int>(target.micros * 1.2));
    const pid_t pid = StartRestore(target.request);
    ASSERT_GT(pid, 0);
    usleep(delay(random));
    kill(pid, SIGKILL);
    const int status = WaitFor(pid);
    if (status == 128 + SIGKILL) {
      ++killed;
      most_left = std::max(most_left, DownloadFolders(env.home()));
    } else {
      EXPECT_EQ(0, status);
    }
    if (testing_util::Exists(target.destination)) {
      EXPECT_EQ(target.complete, env.Snapshot(env.home())) << "an item under its name is complete";
      std::filesystem::remove_all(target.destination);
    }
    EXPECT_EQ(baseline, env.Snapshot(env.home()));
  }
  std::printf("[  KILLS   ] %d iterations, %d killed during the run, up to %d download folders left at once, %d at "
              "the end\n", kIterations, killed, most_left, DownloadFolders(env.home()));
  RecordProperty("kill_iterations", kIterations);
  EXPECT_GT(killed, kIterations / 2);
  EXPECT_GT(most_left, 0) << "some runs died after making their download folder";

  // Beside what the kills left, a folder as a killed run leaves it and one
  // that a live run holds locked.
  const std::string staging = env.home() + "/@eaDir/@tmp";
  std::filesystem::create_directories(staging + "/Tessarine.killed/part");
  WriteFile(staging + "/Tessarine.killed/part/x.bin", "partial");
  std::filesystem::create_directories(staging + "/Tessarine.living");
  // Made by root with mode 0700, as a run makes them; one owned by someone
  // else is not the restore's and stays.
  ASSERT_EQ(0, chmod((staging + "/Tessarine.killed").c_str(), 0700));
  ASSERT_EQ(0, chmod((staging + "/Tessarine.living").c_str(), 0700));
  std::filesystem::create_directories(staging + "/Tessarine.users");
  ASSERT_EQ(0, chown((staging + "/Tessarine.users").c_str(), 1001, 1001));
  ASSERT_EQ(0, chmod((staging + "/Tessarine.users").c_str(), 0700));
  const int living = open((staging + "/Tessarine.living").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(living, 0);
  ASSERT_EQ(0, flock(living, LOCK_EX));
  ResetTask();
  ASSERT_EQ(0, env.Restore(Quote(targets[0].request)));
  EXPECT_EQ(original, ReadFile(targets[0].destination));
  EXPECT_FALSE(testing_util::Exists(staging + "/Tessarine.killed"));
  EXPECT_TRUE(testing_util::Exists(staging + "/Tessarine.living")) << "a live run keeps its folder";
  EXPECT_TRUE(testing_util::Exists(staging + "/Tessarine.users")) << "what the restore did not make stays";
  EXPECT_EQ(2, DownloadFolders(env.home())) << "the folders of killed runs are gone";
  close(living);
}

TEST_F(RestoreReliabilityTest, TwoRunsIntoOneSyncFolderAtOnceBothSucceed) {
  const std::string one = RandomBytes(1 << 20, 41);
  const auto file = env.Commit(MakeFile("one.bin", one), "/one.bin");
  for (int i = 0; i < 4; ++i) MakeFile("two/f" + std::to_string(i), RandomBytes(200000, 50 + i));
  const auto tree = env.Commit(env.root().Path("src/two"), "/two");
  ASSERT_EQ(1u, file.size());
  ASSERT_EQ(5u, tree.size());

  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const pid_t a = StartRestore(Bare(file[0]), "alice");
    const pid_t b = StartRestore(Bare(tree[0]), "alice");
    EXPECT_EQ(0, WaitFor(a));
    EXPECT_EQ(0, WaitFor(b));
    EXPECT_EQ(one, ReadFile(env.home() + "/one.bin"));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(RandomBytes(200000, 50 + i), ReadFile(env.home() + "/two/f" + std::to_string(i)));
    }
    EXPECT_EQ(0, DownloadFolders(env.home()));
    std::filesystem::remove_all(env.home() + "/one.bin");
    std::filesystem::remove_all(env.home() + "/two");
  }
  EXPECT_EQ(static_cast<size_t>(2 * kRounds), env.LogRows().size()) << "every run wrote its activity record";
}

}  // namespace
}  // namespace restore_test
