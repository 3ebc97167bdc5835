/*
 * Checks, through the sandbox's index journal, that each notification makes exactly two platform
 * calls in order. The first is an index add with its kind and flags 0; the second is a notify with
 * kind 0 and its flags. All three must return 0.
 */
#include "sdk/index_notify.h"

#include <gtest/gtest.h>

#include "common/testing/sandbox.h"
#include "platform/index_journal.h"

namespace {

TEST(IndexNotifyTest, EachFormAnnouncesItsKindThenNotifies) {
  testing_util::SandboxRoot root;
  EXPECT_EQ(0, SDK::NotifyIndexFile("/v/s/a.txt"));
  EXPECT_EQ(0, SDK::NotifyIndexFolder("/v/s/dir"));
  EXPECT_EQ(0, SDK::NotifyIndexFailure("/v/s/b.txt"));
  std::vector<IndexJournalEntry> got;
  ASSERT_EQ(0, ReadIndexJournal(&got));
  struct Want { const char* call; const char* path; int kind; int flags; };
  const Want want[] = {
      {"QLIBOrvaIndexAddEx", "/v/s/a.txt", 1, 0}, {"QLIBORVAtify", "/v/s/a.txt", 0, 64},
      {"QLIBOrvaIndexAddEx", "/v/s/dir", 3, 0},   {"QLIBORVAtify", "/v/s/dir", 0, 64},
      {"QLIBOrvaIndexAddEx", "/v/s/b.txt", 2, 0}, {"QLIBORVAtify", "/v/s/b.txt", 0, 128},
  };
  // Asserting the size first stops the test before the loop could index past `want` when extra
  // calls were journaled.
  ASSERT_EQ(std::size(want), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].call, got[i].call);
    EXPECT_EQ(want[i].path, got[i].path);
    EXPECT_EQ(want[i].kind, got[i].kind);
    EXPECT_EQ(want[i].flags, got[i].flags);
  }
}

}  // namespace
