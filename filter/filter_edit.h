// Editing a FilterConfig's sections item by item, as the package's settings
// pages do.
#pragma once

#include <cstdint>

#include "filter/filter_config.h"

namespace filter {

// Item kinds of the editing operations.
enum FilterItemKind : int {
  kItemChars = 0,
  kItemPrefix = 1,
  kItemSuffix = 2,
  kItemName = 3,
  kItemExt = 4,
  kItemGlob = 5,
  kItemDirPrefix = 6,
};

// Limit kinds of SetFilterLimit, numbered as the rules they feed.
enum FilterLimitKind : int {
  kLimitLength = 9,      // Common max_length
  kLimitPathLength = 10, // Common max_path
  kLimitSize = 11,       // File max_size
};

// Kind 0 replaces the section's black_char with a copy of `value`; the other
// accepted kinds add `value` to the matching list unless an item equal to it
// ignoring ASCII case is already there. Common takes 0, 1, 2, 3, 6; File 0 to
// 5; Directory 0 to 3. Returns 0, or -1 for another kind, for an empty list
// item (the text form cannot hold one) or when memory runs out.
[[nodiscard]] int AddToCommon(FilterConfig& config, int kind, const char* value);
[[nodiscard]] int AddToFile(FilterConfig& config, int kind, const char* value);
[[nodiscard]] int AddToDirectory(FilterConfig& config, int kind, const char* value);

// Removes the first item of Common's list of `kind` (1, 2, 3 or 6) that
// equals `value` exactly, moving the last item into its place. Returns 0,
// also when there is none; -1 for another kind.
[[nodiscard]] int RemoveFromCommon(FilterConfig& config, int kind, const char* value);

// Sets the 64-bit limit of `kind` (a FilterLimitKind). Returns 0, or -1 for
// another kind.
[[nodiscard]] int SetFilterLimit(FilterConfig& config, int kind, uint64_t value);

}  // namespace filter
