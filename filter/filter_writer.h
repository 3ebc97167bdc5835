// Writes a FilterConfig in the text form the parser reads: every section in
// a fixed order, values quoted and escaped, long lists over several lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "filter/filter_config.h"

namespace filter {

constexpr size_t kItemsPerLine = 5;

// The text form of `config` into `*out`. Strings and lists appear only when
// they hold something; empty strings and empty list items are left out
// because the parser refuses an empty quoted value. Values are never cut:
// when one could not be read back whole (over 4096 bytes, or too long once
// escaped to fit on one line of the parser), returns -1 with `*out`
// unchanged and, when `problem` is given, a sentence naming the key.
[[nodiscard]] int FormatFilterConfig(const FilterConfig& config, std::string* out, std::string* problem = nullptr);

// `value` between double quotes with the writer's escapes, whole.
std::string QuoteFilterValue(std::string_view value);

// Writes the text form to `stream`. Returns 0, or -1 when a value cannot be
// written whole (nothing is written then, and the reason is logged) or the
// write fails.
[[nodiscard]] int WriteFilterConfig(const FilterConfig& config, FILE* stream);

// Replaces the file at `path` (opened with mode "w") with the text form.
// Returns 0, or -1 when a value cannot be written whole (the file is left
// untouched, and the reason is logged), or when the file cannot be opened or
// the text cannot be written out completely.
[[nodiscard]] int SaveFilterConfig(const FilterConfig& config, const char* path);

}  // namespace filter
