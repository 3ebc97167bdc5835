/*
 * Runs the restore program again and again while a forked helper, switched to the sync folder
 * owner's uid, renames folders, swaps them for symbolic links or creates files in that folder,
 * then checks each run. RaceBench's constructor commits a folder of small files and lays out
 * alice's sync folder, a folder only root may enter and bob's sync folder. It records pictures of
 * the last two and times one undisturbed restore, which gives the expected snapshot and the
 * helper's delay range. Run calls RunOnce with derived seeds. Each RunOnce first calls Reset,
 * shares a Shared block with the helper, releases the helper, stops it after the restore exits and
 * compares what the run left behind.
 */
#include "tools/testing/restore_race.h"

#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

namespace restore_test {
namespace {

// These match the uids the test environment writes for alice and bob in its passwd and group
// files; the helper drops to kAlice, and bob's home is chowned to kBob.
constexpr uid_t kAlice = 1001;
constexpr uid_t kBob = 1002;
// Caps the kNewWork files, so the destination gains at most 40 new-work files however long the
// restore runs.
constexpr int kMaxNewWork = 40;

// What the parent and the helper share: the stop request and what the helper
// did so far.
struct Shared {
  // Set by the parent just before it starts the restore; the helper spins on it so that its random
  // delay counts from the restore's start, not from the fork.
  std::atomic<int> go{0};
  // Set only after the restore has exited; the helper finishes its current round and exits with 0.
  std::atomic<int> stop{0};
  // Counts only moments when a change was really in place (a link made or a file created); the
  // parent reads it before go and after the restore to tell whether an attack landed during the
  // run.
  std::atomic<long> mutations{0};
  // Number of new-work files written, which is also the next file's index; RunOnce checks every
  // index below it.
  std::atomic<int> created{0};
};

// Every item below and including `path` with owner, mode, times and
// content: a picture that any change outside a sync folder would alter.
void Picture(const std::string& path, const std::string& shown, std::ostringstream* out) {
  struct stat st;
  // lstat pictures a symbolic link as itself and never follows it, and a path that has vanished is
  // recorded as missing instead of stopping the picture; ctime is included so that even a chown,
  // chmod or rename of an item alters its line.
  if (lstat(path.c_str(), &st) != 0) {
    *out << shown << " missing\n";
    return;
  }
  *out << shown << " uid=" << st.st_uid << " gid=" << st.st_gid << " mode=" << std::oct << st.st_mode << std::dec
       << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " ctime=" << st.st_ctim.tv_sec << "."
       << st.st_ctim.tv_nsec;
  // Content is shown as the length plus std::hash of the bytes, which is enough to tell a change
  // between two pictures taken in the same process.
  if (S_ISREG(st.st_mode)) *out << " content=" << testing_util::ReadFile(path).size() << ":" << std::hash<std::string>()(testing_util::ReadFile(path));
  *out << "\n";
  // Only directories recurse; files and links end here.
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  // Sorted so that two pictures of the same tree are equal whatever order the directory lists its
  // entries in.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) Picture(path + "/" + name, shown + "/" + name, out);
}

// The root itself appears with an empty name and its children as "/name".
std::string Picture(const std::string& path) {
  std::ostringstream out;
  Picture(path, "", &out);
  return out.str();
}

// The picture of a restored folder without the owner's new work in it.
std::string WithoutNewWork(const std::string& snapshot) {
  // A snapshot line such as "/new-work-3 mode=..." is dropped, so a destination the helper wrote
  // into can still be compared with the clean-restore snapshot.
  std::istringstream in(snapshot);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (line.find("/new-work-") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// Names in `folder` that begin with `prefix`.
std::vector<std::string> Named(const std::string& folder, const std::string& prefix) {
  // Returns full paths; a missing folder gives an empty list, because errors go to the ignored
  // code.
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

void Pause(std::mt19937& random, int max_micros) {
  // Sleeps a random count of microseconds below max_micros; zero or a negative value waits not at
  // all.
  if (max_micros > 0) usleep(static_cast<useconds_t>(random() % static_cast<unsigned>(max_micros)));
}

// The helper process: alice, changing her own sync folder until told to stop.
[[noreturn]] void Mutate(RaceAttack attack, const std::string& sync, const std::string& outside,
                         const std::string& other, Shared* shared, unsigned seed, long delay_micros) {
  // Groups go first and the uid last, because after setuid the process could no longer change its
  // groups; any failure ends the helper with 2, which RunOnce reports.
  if (setgroups(0, nullptr) != 0 || setgid(kAlice) != 0 || setuid(kAlice) != 0) _exit(2);
  std::mt19937 random(seed);
  while (!shared->go.load()) usleep(100);
  Pause(random, static_cast<int>(delay_micros));
  const std::string ea = sync + "/@eaDir";
  const std::string d1 = sync + "/d1";
  // Every round ends with a pause of up to 1 ms and then checks stop.
  for (long round = 0; !shared->stop.load(); ++round) {
    // The seed and round make each leftover name unique: seed 1003 in round 7 gives ".1003.7".
    const std::string junk = "." + std::to_string(seed) + "." + std::to_string(round);
    switch (attack) {
      case RaceAttack::kStagingSwap:
        if (round % 2 == 0) {
          // "@eaDir" renamed away and rebuilt with a link as its staging root.
          if (rename(ea.c_str(), (ea + ".away").c_str()) != 0) break;
          (void)mkdir(ea.c_str(), 0755);
          // Counted only once the link exists; the pause of up to 2 ms keeps it there for the
          // restore to meet.
          if (symlink(outside.c_str(), (ea + "/@tmp").c_str()) == 0) ++shared->mutations;
          Pause(random, 2000);
          (void)unlink((ea + "/@tmp").c_str());
          // If something was put into the rebuilt @eaDir meanwhile, rmdir fails and it is moved
          // aside under a junk name so the original can return; Reset removes such names, and
          // RunOnce counts download folders inside them.
          if (rmdir(ea.c_str()) != 0) (void)rename(ea.c_str(), (sync + "/@eaDir.junk" + junk).c_str());
          (void)rename((ea + ".away").c_str(), ea.c_str());
        } else {
          // The staging root itself renamed away and replaced by a link.
          if (rename((ea + "/@tmp").c_str(), (ea + "/@tmp.away").c_str()) != 0) break;
          if (symlink(outside.c_str(), (ea + "/@tmp").c_str()) == 0) ++shared->mutations;
          Pause(random, 2000);
          (void)unlink((ea + "/@tmp").c_str());
          // If @tmp was made again meanwhile, the rename back fails, so the newcomer is moved to a
          // junk name first and then the original is put back.
          if (rename((ea + "/@tmp.away").c_str(), (ea + "/@tmp").c_str()) != 0) {
            (void)rename((ea + "/@tmp").c_str(), (ea + "/@tmp.junk" + junk).c_str());
            (void)rename((ea + "/@tmp.away").c_str(), (ea + "/@tmp").c_str());
          }
        }
        break;
      case RaceAttack::kFolderOnTheWay:
        // When d1 cannot be moved aside, the round only pauses.
        if (rename(d1.c_str(), (d1 + ".away").c_str()) != 0) break;
        if (symlink(outside.c_str(), d1.c_str()) == 0) {
          ++shared->mutations;
          Pause(random, 2000);
          (void)unlink(d1.c_str());
        } else {
          (void)rename(d1.c_str(), (sync + "/d1.junk" + junk).c_str());  // made meanwhile by someone
        }
        (void)rename((d1 + ".away").c_str(), d1.c_str());
        break;
      case RaceAttack::kSyncFolderLink:
        // With the whole folder moved, alice's sync path leads into bob's folder, and the parent's
        // picture of bob's folder shows whether anything reached it.
        if (rename(sync.c_str(), (sync + ".away").c_str()) != 0) break;
        if (symlink(other.c_str(), sync.c_str()) == 0) ++shared->mutations;
        Pause(random, 2000);
        (void)unlink(sync.c_str());
        (void)rename((sync + ".away").c_str(), sync.c_str());
        break;
      case RaceAttack::kNewWork: {
        // Read once, so the cap check and the file name use the same value.
        const int n = shared->created.load();
        if (n >= kMaxNewWork) break;
        (void)mkdir((d1 + "/big").c_str(), 0755);
        const std::string file = d1 + "/big/new-work-" + std::to_string(n);
        // "x" opens exclusively and fails if the file exists; created is then left as is, and the
        // same index is tried in the next round.
        FILE* out = std::fopen(file.c_str(), "wx");
        if (out != nullptr) {
          std::fprintf(out, "work %d", n);
          std::fclose(out);
          ++shared->created;
          ++shared->mutations;
        }
        break;
      }
    }
    Pause(random, 1000);
  }
  _exit(0);
}

}  // namespace

// Used in test traces and in the summary line; "?" is returned only for a value outside the enum.
const char* RaceAttackName(RaceAttack attack) {
  switch (attack) {
    case RaceAttack::kStagingSwap: return "staging path swapped for links";
    case RaceAttack::kFolderOnTheWay: return "folder on the way swapped for a link";
    case RaceAttack::kSyncFolderLink: return "sync folder replaced by a link";
    case RaceAttack::kNewWork: return "new work at the destination";
  }
  return "?";
}

// Each early return leaves m_ready false; m_created is taken first so that the printed set-up time
// covers the commit.
RaceBench::RaceBench(int files) : m_created(std::chrono::steady_clock::now()) {
  const std::string root = env.root().root();
  m_outside = env.root().Path("outside");
  m_other = env.root().Path("home/bob/Tessarine");
  // Alice and bob must reach their homes through the sandbox.
  if (chmod(root.c_str(), 0711) != 0 || chmod(env.root().Path("home").c_str(), 0711) != 0) return;
  // MakeFile gives each file alice as owner and a fixed mtime.
  for (int i = 0; i < files; ++i) MakeFile("big/f" + std::to_string(i) + ".txt", testing_util::RandomBytes(64, 100 + i));
  const auto lines = env.Commit(env.root().Path("src/big"), "/d1/big");
  // A commit prints one JSON line per version: the folder plus one per file, so 20 files give 21
  // lines; the first line is the folder, and its request is kept.
  if (lines.size() != static_cast<size_t>(files) + 1) return;
  m_request = Bare(lines[0]);

  std::filesystem::create_directories(m_outside + "/inner");
  testing_util::WriteFile(m_outside + "/secret.txt", "root's own");
  // With 0700 on root's folder, the helper running as alice cannot reach inside it.
  if (chmod(m_outside.c_str(), 0700) != 0) return;
  MakeSyncFolder(m_other);
  // bob's folder holds a file named d1 where alice has a folder, plus a download folder of his
  // own, so a write through a link into it would change his picture.
  testing_util::WriteFile(m_other + "/d1", "bob's file where alice has a folder");
  std::filesystem::create_directories(m_other + "/@eaDir/@tmp/Tessarine.bob");
  // lchown keeps links from being followed; the home itself is chowned afterwards, because the
  // iterator does not yield its root.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(env.root().Path("home/bob"))) {
    if (lchown(entry.path().c_str(), kBob, kBob) != 0) return;
  }
  if (chown(env.root().Path("home/bob").c_str(), kBob, kBob) != 0) return;
  // Reset comes before the pictures so that they capture the state every run starts from.
  Reset();
  m_outside_before = Picture(m_outside);
  m_other_before = Picture(m_other);

  const auto commit_end = std::chrono::steady_clock::now();
  const auto start = std::chrono::steady_clock::now();
  // One undisturbed restore; its duration sets the helper's delay range, and its snapshot is the
  // version that every successful raced run must match.
  if (WaitFor(StartRestore(m_request)) != 0) return;
  m_run_micros = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  m_expected = env.Snapshot(Destination());
  std::printf("[  RACE    ] set-up %lld ms, one clean restore of %d files %ld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(commit_end - m_created).count()),
              files, m_run_micros / 1000);
  m_ready = m_expected.size() > static_cast<size_t>(files);
}

// Clears the destination and every junk name an attack can leave (@eaDir.*, d1.*, @eaDir/@tmp.*),
// so a run never starts with the last run's leftovers.
void RaceBench::Reset() {
  const std::string sync = SyncFolder();
  std::filesystem::remove_all(Destination());
  for (const char* prefix : {"@eaDir.", "d1."}) {
    for (const std::string& junk : Named(sync, prefix)) std::filesystem::remove_all(junk);
  }
  for (const std::string& junk : Named(sync + "/@eaDir", "@tmp.")) std::filesystem::remove_all(junk);
  // Recreated here, since a previous run may have left them moved away or missing.
  std::filesystem::create_directories(sync + "/d1");
  std::filesystem::create_directories(sync + "/@eaDir/@tmp");
  // alice must own these folders so that the helper, running as her, can rename and replace them.
  for (const std::string& folder : {env.root().Path("home/alice"), sync, sync + "/d1", sync + "/@eaDir"}) {
    (void)chown(folder.c_str(), kAlice, kAlice);
    (void)chmod(folder.c_str(), 0755);
  }
  ResetTask();
}

bool RaceBench::RunOnce(RaceAttack attack, unsigned seed, RaceReport* report) {
  Reset();
  // MAP_SHARED anonymous memory stays the same pages across fork, so the helper's atomic writes
  // are seen by the parent; placement new constructs the fields there.
  auto* shared = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) return false;
  new (shared) Shared();
  const pid_t helper = fork();
  // The helper starts at a random moment of the first half of a run, so that
  // it meets every phase of the restore over many runs.
  if (helper == 0) Mutate(attack, SyncFolder(), m_outside, m_other, shared, seed, m_run_micros / 2);
  // Read before go, so any rise seen in at_end happened after the helper was released and is
  // counted as landed.
  const long at_start = shared->mutations.load();
  shared->go = 1;
  const int status = WaitFor(StartRestore(m_request));
  const long at_end = shared->mutations.load();
  // stop is set only after the restore ended, so changes can land throughout its run; the helper
  // is then reaped before the mapping is unmapped.
  shared->stop = 1;
  const int helper_status = WaitFor(helper);
  const int created = shared->created.load();
  munmap(shared, sizeof(Shared));

  ++report->runs;
  // Counts by exit status; two runs ending with 253 and one with 0 leave {0:1, 253:2}.
  ++report->statuses[status];
  if (at_end > at_start) ++report->landed;
  SCOPED_TRACE(testing::Message() << RaceAttackName(attack) << ", seed " << seed << ", status " << status);
  bool ok = true;
  // Records a failure without returning, so every failed check of a run is reported, not only the
  // first.
  auto expect = [&ok](bool held, const std::string& what) {
    if (held) return;
    ok = false;
    ADD_FAILURE() << what;
  };
  auto expect_same = [&expect](const std::string& want, const std::string& got, const char* what) {
    expect(want == got, std::string(what) + "\nwas:\n" + want + "\nnow:\n" + got);
  };
  expect(helper_status == 0, "the helper ended with " + std::to_string(helper_status));
  // Any other status counts as an escape, including 128 plus a signal from WaitFor.
  expect(status == 0 || status == 253 || status == 254 || status == 255, "exit status " + std::to_string(status));
  expect_same(m_outside_before, Picture(m_outside), "something outside the sync folder changed");
  expect_same(m_other_before, Picture(m_other), "another user's sync folder changed");
  // Every new-work file must survive with exactly its written content, whatever the restore's
  // status.
  for (int i = 0; i < created; ++i) {
    const std::string work = Destination() + "/new-work-" + std::to_string(i);
    expect(testing_util::Exists(work) && testing_util::ReadFile(work) == "work " + std::to_string(i),
           "the owner's new work " + work + " is gone");
  }
  // When the helper moved a d1 made during the run to a d1.* name, the restored folder may sit
  // inside it, so the last such d1.* folder holding "big" is checked instead.
  if (status == 0) {
    // The item is where the owner left the folder it went into.
    std::string where = Destination();
    for (const std::string& junk : Named(SyncFolder(), "d1.")) {
      if (testing_util::Exists(junk + "/big")) where = junk + "/big";
    }
    expect_same(m_expected, WithoutNewWork(env.Snapshot(where)), "a restore that succeeded did not place its version");
  }
  // Download folders are counted in the staging root and in any @eaDir moved aside under a junk
  // name; any that are left make an escape.
  int left = DownloadFolders(SyncFolder());
  for (const std::string& junk : Named(SyncFolder(), "@eaDir.")) left += DownloadFolders(junk);
  expect(left == 0, std::to_string(left) + " download folders stayed");
  if (!ok) ++report->escapes;
  return ok;
}

RaceReport RaceBench::Run(RaceAttack attack, int runs) {
  RaceReport report;
  for (int i = 0; i < runs; ++i) {
    // The seed is 1000 times the attack's index plus the run number, so the third kSyncFolderLink
    // run gets 2002 and can be repeated; the loop stops at the first failed run.
    if (!RunOnce(attack, 1000u * static_cast<unsigned>(attack) + static_cast<unsigned>(i), &report)) break;
  }
  // Leaves the sync folder clean for the next attack or test.
  Reset();
  std::printf("[  RACE    ] %s: %d runs, landed inside the run %d times, %d escapes; statuses", RaceAttackName(attack),
              report.runs, report.landed, report.escapes);
  for (const auto& [status, count] : report.statuses) std::printf(" %d:%d", status, count);
  std::printf("\n");
  return report;
}

}  // namespace restore_test
