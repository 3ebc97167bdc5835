/*
 * Table tests for the naming helpers and for ParseRestoreArgs. Each row is traced by its first
 * input, so a failing row is named in the output.
 */
#include "restore/item_name.h"

#include <gtest/gtest.h>

#include "restore/restore_request.h"

namespace restore {
namespace {

TEST(ItemNameTest, UniqueNamesKeepTheExtension) {
  struct Case { const char* name; uint64_t n; const char* want; };
  // Only the last dot splits a name, as "archive.tar.gz" shows, and a dot at either end never
  // does.
  const Case cases[] = {
      {".profile", 1, ".profile (1)"},      {"notes.", 1, "notes. (1)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"}, {"README", 1, "README (1)"},
      {"a.txt", 12, "a (12).txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, MakeUniqueName(c.name, c.n));
  }
}

TEST(ItemNameTest, SiblingsDifferingInCaseAreNumbered) {
  NameCounter counter;
  EXPECT_EQ("a.txt", counter.Unique("a.txt"));
  // "A.TXT" repeats "a.txt" when case is ignored, so it takes number 1 and keeps its own spelling.
  // The next "a.txt" continues at 2.
  EXPECT_EQ("A (1).TXT", counter.Unique("A.TXT"));
  EXPECT_EQ("a (2).txt", counter.Unique("a.txt"));
  EXPECT_EQ("b.txt", counter.Unique("b.txt"));
}

TEST(ItemNameTest, NumberedNamesNeverReplaceASibling) {
  struct Case { std::vector<const char*> names; std::vector<const char*> want; };
  // In the third row, "x (1)" has no uses of its own yet but was already handed out, so it becomes
  // "x (1) (1)", and its repeat continues at 2.
  const Case cases[] = {
      {{"A (1).txt", "a.txt", "A.txt"}, {"A (1).txt", "a.txt", "A (2).txt"}},
      {{"a (1).txt", "a (2).txt", "a.txt", "a.txt", "A.TXT"}, {"a (1).txt", "a (2).txt", "a.txt", "a (3).txt", "A (4).TXT"}},
      {{"x", "x", "x (1)", "x (1)"}, {"x", "x (1)", "x (1) (1)", "x (1) (2)"}},
      {{"n (1)", "N", "n"}, {"n (1)", "N", "n (2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0]);
    NameCounter counter;
    std::vector<std::string> got;
    for (const char* name : c.names) got.push_back(counter.Unique(name));
    EXPECT_EQ(std::vector<std::string>(c.want.begin(), c.want.end()), got);
  }
}

TEST(ItemNameTest, PathsWithTraversalOrReservedCharactersAreRejected) {
  struct Case { const char* path; bool valid; };
  const Case cases[] = {
      {"", true},          {"/tmp/dl/a.txt", true}, {"//a///b//", true}, {"/a/../b", false},
      {"/a/./b", false},   {"..", false},           {"/a/b:c", false},   {"/a/b*", false},
      {"/a/?", false},     {"/a/\"q\"", false},     {"/a/<b", false},    {"/a/b>", false},
      {"/a|b", false},     {"/a\\b", false},        {"/a/...", true},    {"/a/..b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.valid, IsValidPath(c.path));
  }
}

TEST(RestoreRequestTest, ArgumentsParseAsTheWebInterfaceWritesThem) {
  struct Case { std::vector<const char*> args; int rc; uint64_t view, node, sync; const char* requester; };
  // The opening parenthesis is required and a closing one is not. Text after the third number is
  // ignored, and a second argument is the requester. Zero arguments, or more than two, fail and
  // leave every field at its default.
  const Case cases[] = {
      {{"(7, 42, 0)"}, 0, 7, 42, 0, ""},
      {{"(7,42,5)"}, 0, 7, 42, 5, ""},
      {{"(7, 42, 5", "bob"}, 0, 7, 42, 5, "bob"},
      {{"(18446744073709551615, 1, 2)junk"}, 0, 18446744073709551615ull, 1, 2, ""},
      {{"7, 42, 5"}, -1, 0, 0, 0, ""},
      {{"(7, 42)"}, -1, 0, 0, 0, ""},
      {{}, -1, 0, 0, 0, ""},
      {{"(1, 2, 3)", "a", "b"}, -1, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args[0]);
    RestoreRequest request;
    // A mismatched code ends the whole test here, so field checks only run on rows whose code
    // matched.
    ASSERT_EQ(c.rc, ParseRestoreArgs(static_cast<int>(c.args.size()), c.args.data(), &request));
    EXPECT_EQ(c.view, request.view_id);
    EXPECT_EQ(c.node, request.node_id);
    EXPECT_EQ(c.sync, request.sync_id);
    EXPECT_EQ(c.requester, request.requester);
  }
}

}  // namespace
}  // namespace restore
