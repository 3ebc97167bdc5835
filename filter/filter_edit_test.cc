/*
 * Drives the editing functions on fresh FilterConfig records and inspects the fields they touch,
 * the path checks and the written text. This pins down which kinds each section accepts, how
 * duplicates and empty items are handled, and how removal reorders a list.
 */
#include "filter/filter_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/blacklist_check.h"
#include "filter/filter_writer.h"
#include "filter/testing/filter_text.h"

namespace filter {
namespace {

// Copies a set's items in order so whole lists can be compared in one expectation.
std::vector<std::string> Items(const StringSet& set) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < set.count; ++i) out.emplace_back(set.at(i));
  return out;
}

TEST(FilterEditTest, AddAcceptsTheKindsOfEachSection) {
  using AddFn = int (*)(FilterConfig&, int, const char*);
  struct Case { const char* section; AddFn add; std::vector<int> accepted; };
  const Case cases[] = {
      {"Common", AddToCommon, {0, 1, 2, 3, 6}},
      {"File", AddToFile, {0, 1, 2, 3, 4, 5}},
      {"Directory", AddToDirectory, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Kinds -1, 7 and 8 lie outside every section. The value "v" is non-empty, so only the kind
    // decides the result.
    for (int kind = -1; kind <= 8; ++kind) {
      SCOPED_TRACE(std::string(c.section) + " kind " + std::to_string(kind));
      FilterConfig config;
      bool accepted = std::find(c.accepted.begin(), c.accepted.end(), kind) != c.accepted.end();
      EXPECT_EQ(accepted ? 0 : -1, c.add(config, kind, "v"));
    }
  }
}

TEST(FilterEditTest, AddsLandInTheirFields) {
  FilterConfig c;
  ASSERT_EQ(0, AddToCommon(c, kItemChars, "<>"));
  // The second kind-0 add replaces the first value rather than adding to it, so only ":" remains.
  ASSERT_EQ(0, AddToCommon(c, kItemChars, ":"));
  ASSERT_EQ(0, AddToCommon(c, kItemPrefix, "p"));
  ASSERT_EQ(0, AddToCommon(c, kItemSuffix, "s"));
  ASSERT_EQ(0, AddToCommon(c, kItemName, "n"));
  ASSERT_EQ(0, AddToCommon(c, kItemDirPrefix, "/d"));
  ASSERT_EQ(0, AddToFile(c, kItemExt, "tmp"));
  ASSERT_EQ(0, AddToFile(c, kItemGlob, "*.x"));
  ASSERT_EQ(0, AddToDirectory(c, kItemName, "dn"));
  EXPECT_STREQ(":", c.common.black_char);
  EXPECT_EQ(std::vector<std::string>{"p"}, Items(c.common.black_prefix));
  EXPECT_EQ(std::vector<std::string>{"s"}, Items(c.common.black_suffix));
  EXPECT_EQ(std::vector<std::string>{"n"}, Items(c.common.black_name));
  EXPECT_EQ(std::vector<std::string>{"/d"}, Items(c.common.black_dir_prefix));
  EXPECT_EQ(std::vector<std::string>{"tmp"}, Items(c.file.black_ext));
  EXPECT_EQ(std::vector<std::string>{"*.x"}, Items(c.file.black_glob));
  EXPECT_EQ(std::vector<std::string>{"dn"}, Items(c.directory.black_name));
  // Adds to other lists leave File's name list empty.
  EXPECT_EQ(0u, c.file.black_name.count);
}

TEST(FilterEditTest, AddSkipsItemsEqualIgnoringCase) {
  FilterConfig c;
  ASSERT_EQ(0, AddToFile(c, kItemExt, "TMP"));
  ASSERT_EQ(0, AddToFile(c, kItemExt, "tmp"));
  // "tmp" is skipped as a case-insensitive repeat of "TMP", while "tmpx" differs in length and is
  // added.
  ASSERT_EQ(0, AddToFile(c, kItemExt, "tmpx"));
  EXPECT_EQ((std::vector<std::string>{"TMP", "tmpx"}), Items(c.file.black_ext));
}

TEST(FilterEditTest, EmptyListItemsAreRefusedAndBlockNothing) {
  using AddFn = int (*)(FilterConfig&, int, const char*);
  struct Case { const char* section; AddFn add; std::vector<int> list_kinds; };
  const Case cases[] = {
      {"Common", AddToCommon, {1, 2, 3, 6}},
      {"File", AddToFile, {1, 2, 3, 4, 5}},
      {"Directory", AddToDirectory, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    for (int kind : c.list_kinds) {
      SCOPED_TRACE(std::string(c.section) + " kind " + std::to_string(kind));
      FilterConfig config;
      EXPECT_EQ(-1, c.add(config, kind, ""));
      // After the refused add, the record must still allow these paths and write the same text as
      // a default record. This shows the failure left nothing behind.
      EXPECT_EQ(kAllowed, CheckFilePath(config, "/a/README"));
      EXPECT_EQ(kAllowed, CheckDirPath(config, "/a/b"));
      EXPECT_EQ(FilterText(FilterConfig()), FilterText(config));
    }
  }
  // An empty character set forbids nothing; it clears the field.
  FilterConfig config;
  ASSERT_EQ(0, AddToCommon(config, kItemChars, "<>"));
  // Kind 0 is not a list: an empty character string is accepted, and afterwards "<" is no longer
  // forbidden.
  EXPECT_EQ(0, AddToCommon(config, kItemChars, ""));
  EXPECT_EQ(kAllowed, CheckFilePath(config, "/a<b"));
}

TEST(FilterEditTest, RemoveMovesTheLastItemIntoTheGap) {
  FilterConfig c;
  for (const char* v : {"a", "b", "c", "d"}) ASSERT_EQ(0, AddToCommon(c, kItemName, v));
  // Removing "b" moves the last item "d" into its slot.
  EXPECT_EQ(0, RemoveFromCommon(c, kItemName, "b"));
  EXPECT_EQ((std::vector<std::string>{"a", "d", "c"}), Items(c.common.black_name));
  EXPECT_EQ(0, RemoveFromCommon(c, kItemName, "A"));  // exact comparison: nothing removed
  EXPECT_EQ(0, RemoveFromCommon(c, kItemName, "zz"));
  EXPECT_EQ((std::vector<std::string>{"a", "d", "c"}), Items(c.common.black_name));
  // "c" is now last, so it is removed without moving anything.
  EXPECT_EQ(0, RemoveFromCommon(c, kItemName, "c"));
  EXPECT_EQ((std::vector<std::string>{"a", "d"}), Items(c.common.black_name));
  // An add made after removals goes to the end of the list.
  ASSERT_EQ(0, AddToCommon(c, kItemName, "e"));
  EXPECT_EQ((std::vector<std::string>{"a", "d", "e"}), Items(c.common.black_name));
}

TEST(FilterEditTest, RemoveAcceptsOnlyListKindsOfCommon) {
  for (int kind = -1; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    FilterConfig c;
    // Kind 0 replaces characters rather than holding a list, so removal refuses it, along with
    // File's kinds 4 and 5.
    bool accepted = kind == 1 || kind == 2 || kind == 3 || kind == 6;
    EXPECT_EQ(accepted ? 0 : -1, RemoveFromCommon(c, kind, "v"));
  }
}

TEST(FilterEditTest, LimitsByKind) {
  FilterConfig c;
  EXPECT_EQ(0, SetFilterLimit(c, kLimitLength, 255));
  EXPECT_EQ(0, SetFilterLimit(c, kLimitPathLength, 4096));
  EXPECT_EQ(0, SetFilterLimit(c, kLimitSize, 1 << 20));
  // 8 is not a FilterLimitKind, so it is refused and the limits keep the values set above.
  EXPECT_EQ(-1, SetFilterLimit(c, 8, 1));
  EXPECT_EQ(255u, c.common.max_length);
  EXPECT_EQ(4096u, c.common.max_path);
  EXPECT_EQ(1u << 20, c.file.max_size);
}

}  // namespace
}  // namespace filter
