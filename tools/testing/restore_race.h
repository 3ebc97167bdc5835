// A race harness for vesk-restore: the owner of a sync folder, as a helper
// process with the owner's uid, changes the folder while a restore of a
// folder of many files runs in it, and every run is checked afterwards:
// nothing outside the sync folder changed, another user's sync folder is
// untouched, the owner's new work at the destination is still there, and
// the restore either placed exactly its version or reported why not.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "tools/testing/restore_fault_fixture.h"

namespace restore_test {

// What the helper process does while a restore runs.
enum class RaceAttack {
  kStagingSwap,    // "@eaDir" renamed away, rebuilt with a link as "@eaDir/@tmp"
  kFolderOnTheWay, // the folder above the destination swapped for a link outside
  kSyncFolderLink, // the sync folder replaced by a link to another user's
  kNewWork,        // files created at the destination
};

const char* RaceAttackName(RaceAttack attack);

// Per attack: runs, how many of them the attack changed the folder during,
// exit statuses, and the checks that failed (the escapes).
struct RaceReport {
  int runs = 0;
  int landed = 0;
  int escapes = 0;
  std::map<int, int> statuses;
};

class RaceBench : public RestoreBench {
 public:
  // Commits a folder of `files` files as "/d1/big" of alice's view and lays
  // out her sync folder, an outside folder of root's and bob's sync folder.
  explicit RaceBench(int files);
  // True when the set-up worked.
  bool ready() const { return m_ready; }
  // The request of "/d1/big", unquoted.
  const std::string& request() const { return m_request; }

  // Runs `runs` restores of "/d1/big" under `attack`; failed checks are
  // reported through gtest and counted as escapes.
  RaceReport Run(RaceAttack attack, int runs);

 private:
  std::string SyncFolder() const { return env.home(); }
  std::string Destination() const { return env.home() + "/d1/big"; }
  // Puts alice's sync folder back as it was before a run.
  void Reset();
  // One run; false when a check failed.
  bool RunOnce(RaceAttack attack, unsigned seed, RaceReport* report);

  bool m_ready = false;
  std::string m_request;          // unquoted request of "/d1/big"
  std::string m_expected;         // content picture of a clean restore
  std::string m_outside;          // root's folder outside every sync folder
  std::string m_other;            // bob's sync folder
  std::string m_outside_before;
  std::string m_other_before;
  long m_run_micros = 0;          // how long a clean run takes
  std::chrono::steady_clock::time_point m_created;
};

}  // namespace restore_test
