#include "filter/glob_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace filter {
namespace {

TEST(GlobMatchTest, Table) {
  struct Case { const char* pattern; const char* text; bool match; };
  const Case cases[] = {
      {"", "", true},           {"", "a", false},           {"*", "", true},
      {"*", "anything", true},  {"**", "", true},           {"abc", "ABC", true},
      {"abc", "abcd", false},   {"~*.tmp", "~Doc.TMP", true}, {"~*.tmp", "Doc.tmp", false},
      {"~*.tmp", "~Doc.tmpx", false}, {"*.tmp", ".tmp", true}, {"a*", "a", true},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "abcbc", true},   {"a*b*c", "acb", false},
      {"?", "a", false},        {"?", "?", true},           {"a?c", "abc", false},
      {"*ab", "aab", true},     {"*ab", "abab", true},      {"*aab", "aaab", true},
      {"a*a", "a", false},      {"*x*", "abc", false},      {"*x*", "axb", true},
      {"[a]", "[A]", true},     {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},
      {"\xc3\x89", "\xc3\xa9", false},  // case folding is ASCII only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(c.match, GlobMatch(c.pattern, c.text));
  }
}

// The rule as stated: the part before the first star starts the text, the
// segments between stars are found from left to right, the part after the
// last star ends the text.
bool SegmentSearch(std::string pattern, std::string text) {
  for (char& c : pattern) c = FoldAscii(c);
  for (char& c : text) c = FoldAscii(c);
  std::vector<std::string> parts(1);
  for (char c : pattern) {
    if (c == '*') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  if (parts.size() == 1) return pattern == text;
  const std::string& head = parts.front();
  const std::string& tail = parts.back();
  if (text.size() < head.size() + tail.size()) return false;
  if (text.compare(0, head.size(), head) != 0) return false;
  if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
  size_t pos = head.size();
  const size_t limit = text.size() - tail.size();
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    size_t found = text.find(parts[i], pos);
    if (found == std::string::npos || found + parts[i].size() > limit) return false;
    pos = found + parts[i].size();
  }
  return true;
}

TEST(GlobMatchTest, AgreesWithSegmentSearch) {
  std::mt19937 rng(42);
  const char alphabet[] = "abAB*";
  for (int round = 0; round < 20000; ++round) {
    std::string pattern, text;
    for (int i = rng() % 8; i > 0; --i) pattern.push_back(alphabet[rng() % 5]);
    for (int i = rng() % 10; i > 0; --i) text.push_back(alphabet[rng() % 4]);
    ASSERT_EQ(SegmentSearch(pattern, text), GlobMatch(pattern, text)) << pattern << " ~ " << text;
  }
}

// Many stars against a text that almost matches: a backtracking matcher
// would try exponentially many splits; this one finishes at once.
TEST(GlobMatchTest, ManyStarsStayPolynomial) {
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  const std::string text(400, 'a');
  EXPECT_FALSE(GlobMatch(pattern, text));
  EXPECT_TRUE(GlobMatch(pattern, text + "b"));
}

}  // namespace
}  // namespace filter
