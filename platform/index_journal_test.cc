/*
 * Checks that each accepted call becomes exactly one journal line and reads back unchanged,
 * including a path holding quotes and a newline and a path that is not valid UTF-8.
 */
#include "platform/index_journal.h"

#include <gtest/gtest.h>

#include "common/testing/sandbox.h"
#include "platform/platform_error.h"

namespace {

using testing_util::SandboxRoot;

TEST(IndexJournalTest, EachCallIsOneLine) {
  SandboxRoot root;
  std::vector<IndexJournalEntry> entries;
  ASSERT_EQ(0, ReadIndexJournal(&entries));
  EXPECT_TRUE(entries.empty());
  ASSERT_EQ(0, QLIBOrvaIndexAddEx("/v/s/new \"file\"\n", 0, 1, 0, 0));
  ASSERT_EQ(0, QLIBORVAtify("/v/s/new \"file\"\n", 0, 64));
  ASSERT_EQ(0, QLIBOrvaIndexAddEx("/v/s/d\xff\xfeir", 0, 3, 0, 0));  // not UTF-8: kept byte for byte
  // The empty path is refused before anything is written, so the journal still holds exactly three
  // newline-terminated lines afterwards.
  EXPECT_EQ(-1, QLIBORVAtify("", 0, 64));
  EXPECT_EQ(kPlatformErrBadParameter, QLIBCErrGet());
  const std::string text = testing_util::ReadFile(root.Path("var/log/orva-index.journal"));
  EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n'));
  ASSERT_EQ(0, ReadIndexJournal(&entries));
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ("QLIBOrvaIndexAddEx", entries[0].call);
  EXPECT_EQ("/v/s/new \"file\"\n", entries[0].path);
  EXPECT_EQ(1, entries[0].kind);
  EXPECT_EQ("QLIBORVAtify", entries[1].call);
  EXPECT_EQ(64, entries[1].flags);
  EXPECT_EQ(3, entries[2].kind);
  EXPECT_EQ("/v/s/d\xff\xfeir", entries[2].path);
}

}  // namespace
