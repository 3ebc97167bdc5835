#include "web/request_ids.h"

namespace web {

bool ParseId(std::string_view text, uint64_t* id) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *id = value;
  return true;
}

bool JsonId(const Json::Value& value, uint64_t* id) {
  // isUInt64 holds for non-negative integers and for doubles with an exact
  // integral value in range; a fraction or a negative number is refused.
  if (!value.isUInt64() || value.isBool()) return false;
  *id = value.asUInt64();
  return true;
}

}  // namespace web
