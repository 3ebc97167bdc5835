// The default attribute filter: access-control lists, quarantine marks and
// the system's private attributes do not travel.
#include "macattr/convert_filter.h"

#include <string_view>

bool ConvertFilter::ShouldSkip(const std::string& name) const {
  const std::string_view n(name);
  return n == "com.apple.acl.text" || n == "com.apple.quarantine" || n.starts_with("com.apple.system.");
}
