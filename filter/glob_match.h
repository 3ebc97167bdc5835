// Glob patterns of the file blacklist: "*" matches any run of bytes (none
// included); every other byte, "?" too, matches itself ignoring ASCII case.
#pragma once

#include <string_view>

namespace filter {

// True when `pattern` matches the whole of `text`. Linear in the sizes of
// both for one star and O(pattern x text) at worst, however many stars.
bool GlobMatch(std::string_view pattern, std::string_view text);

// ASCII-only case folding used by every blacklist comparison.
inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace filter
