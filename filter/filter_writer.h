// Writes a FilterConfig in the text form the parser reads: every section in
// a fixed order, values quoted and escaped, long lists over several lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "filter/filter_config.h"

namespace filter {

constexpr size_t kMaxQuotedLength = 4095;  // characters written between the quotes
constexpr size_t kItemsPerLine = 5;

// The text form of `config`. Strings and lists appear only when they hold
// something; empty strings and empty list items are left out because the
// parser refuses an empty quoted value.
std::string FormatFilterConfig(const FilterConfig& config);

// `value` between double quotes with the writer's escapes; a value whose
// escaped form passes 4095 characters ends at the last escape that fits.
std::string QuoteFilterValue(std::string_view value);

// Writes the text form to `stream`. Returns 0, or -1 when the write fails.
[[nodiscard]] int WriteFilterConfig(const FilterConfig& config, FILE* stream);

// Replaces the file at `path` (opened with mode "w") with the text form.
// Returns 0, or -1 when it cannot be opened or the text cannot be written
// out completely.
[[nodiscard]] int SaveFilterConfig(const FilterConfig& config, const char* path);

}  // namespace filter
