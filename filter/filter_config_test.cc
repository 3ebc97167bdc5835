/*
 * Checks how StringSet grows, how it behaves once freed and how it copies. Then checks the initial
 * capacities of a FilterConfig and that CopyFrom gives a record equal to its source yet sharing no
 * buffers with it.
 */
#include "filter/filter_config.h"

#include <gtest/gtest.h>

namespace filter {
namespace {

TEST(StringSetTest, GrowsByDoublingAndKeepsOrder) {
  StringSet set;
  set.Init(0);
  // Init(0) still yields capacity 4. Nine appends then end at 16, as doubling from 4 to 8 to 16
  // gives.
  EXPECT_EQ(4u, set.capacity);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(0, set.Append(std::to_string(i)));
  EXPECT_EQ(9u, set.count);
  EXPECT_EQ(16u, set.capacity);
  for (uint32_t i = 0; i < set.count; ++i) EXPECT_EQ(std::to_string(i), set.at(i));
  ASSERT_EQ(0, set.Append("0"));  // duplicates are kept
  EXPECT_EQ(10u, set.count);
}

TEST(StringSetTest, FreedSetTakesNoItemsUntilInitialised) {
  StringSet set;
  set.Init(2);
  ASSERT_EQ(0, set.Append("a"));
  set.Free();
  EXPECT_EQ(nullptr, set.items);
  EXPECT_EQ(0u, set.count);
  EXPECT_EQ(0u, set.capacity);
  // A freed set has no storage, and Append reports -1 until Init gives it capacity again.
  EXPECT_EQ(-1, set.Append("b"));
  set.Init(2);
  EXPECT_EQ(0, set.Append("b"));
}

TEST(StringSetTest, CopyTakesCapacityAndItems) {
  StringSet source;
  source.Init(2);
  for (const char* v : {"x", "y", "z"}) ASSERT_EQ(0, source.Append(v));
  StringSet copy;
  copy.Init(8);
  ASSERT_EQ(0, copy.Append("old"));
  // CopyFrom drops the target's own item and its capacity of 8, and takes the source's count,
  // capacity and items.
  ASSERT_EQ(0, copy.CopyFrom(source));
  EXPECT_EQ(source.capacity, copy.capacity);
  ASSERT_EQ(3u, copy.count);
  EXPECT_EQ("z", copy.at(2));
  EXPECT_NE(source.items[0], copy.items[0]);  // private copies
}

TEST(FilterConfigTest, InitialValues) {
  FilterConfig c;
  EXPECT_EQ(4u, c.common.black_name.capacity);
  EXPECT_EQ(4u, c.file.black_glob.capacity);
  EXPECT_EQ(2u, c.directory.black_suffix.capacity);
  EXPECT_EQ(2u, c.ea.black_ea_name.capacity);
  EXPECT_EQ(nullptr, c.common.black_char);
  EXPECT_EQ(0u, c.file.max_size);
}

TEST(FilterConfigTest, FreeZeroesAndCopyIsPrivate) {
  FilterConfig a;
  a.version = {1, 2};
  a.file.max_size = 9;
  ASSERT_EQ(0, ReplaceString(&a.file.black_char, "?"));
  ASSERT_EQ(0, a.common.black_name.Append("n"));
  FilterConfig b;
  ASSERT_EQ(0, b.CopyFrom(a));
  EXPECT_TRUE(a == b);
  // The content is equal but the pointers differ: the copy owns its string, so freeing a leaves b
  // readable.
  EXPECT_NE(a.file.black_char, b.file.black_char);
  a.Free();
  EXPECT_EQ(0, a.version.major);
  EXPECT_EQ(0u, a.file.max_size);
  EXPECT_EQ(nullptr, a.file.black_char);
  EXPECT_EQ(0u, a.common.black_name.capacity);
  // After Free, a has version 0 and an empty name list, so it no longer equals b.
  EXPECT_FALSE(a == b);
  EXPECT_STREQ("?", b.file.black_char);
  EXPECT_EQ("n", b.common.black_name.at(0));
}

}  // namespace
}  // namespace filter
