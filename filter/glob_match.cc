// Greedy matching that, on a mismatch, goes back only to the last star and
// lets it take one more byte. Earlier stars never need revisiting: the last
// star can absorb whatever they would have, so the result equals that of
// searching each segment between stars from left to right.
#include "filter/glob_match.h"

namespace filter {

bool GlobMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;  // position of the last star seen
  size_t resume = 0;                     // text position that star resumes from
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && FoldAscii(pattern[p]) == FoldAscii(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace filter
