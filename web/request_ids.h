// Ids that arrive in requests (view, node and sync ids in paths, queries and
// JSON bodies), read strictly: decimal digits only, within 64 bits.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string_view>

namespace web {

// Reads `text` as a decimal id: 1 to 20 digits, no sign, blank or leading
// "+", at most 2^64-1. True with `*id` set; false with `*id` untouched.
[[nodiscard]] bool ParseId(std::string_view text, uint64_t* id);

// Reads a JSON member as an id: a non-negative integer number (no fraction,
// no exponent beyond what an integer holds). True with `*id` set.
[[nodiscard]] bool JsonId(const Json::Value& value, uint64_t* id);

}  // namespace web
