// vesk-restore while the owner of the sync folder changes it: a folder of
// 1,000 files restored under each attack, a few runs each here; scripts/race
// runs many more (TESSARINE_RACE_RUNS).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/testing/restore_race.h"

namespace restore_test {
namespace {

constexpr int kFiles = 1000;

int RunsPerAttack() {
  const char* runs = std::getenv("TESSARINE_RACE_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 2;
}

// One repository for all attacks: committing 1,000 files takes most of the
// time of this test.
TEST(RestoreRaceTest, OwnerChangesTheSyncFolderDuringARestore) {
  if (geteuid() != 0) GTEST_SKIP() << "the helper takes the owner's uid, which needs root";
  RaceBench bench(kFiles);
  ASSERT_TRUE(bench.ready()) << "the repository or the folders could not be set up";
  for (RaceAttack attack : {RaceAttack::kStagingSwap, RaceAttack::kFolderOnTheWay, RaceAttack::kSyncFolderLink,
                            RaceAttack::kNewWork}) {
    SCOPED_TRACE(RaceAttackName(attack));
    const RaceReport report = bench.Run(attack, RunsPerAttack());
    EXPECT_EQ(0, report.escapes);
    // A few runs on a loaded machine may all miss; many runs must not.
    if (report.runs >= 10) EXPECT_GT(report.landed, report.runs / 2) << "the attack rarely met a running restore";
  }
}

}  // namespace
}  // namespace restore_test
