/*
 * Rejects names that could escape their folder or name more than one entry.
 */
#include "platform/path_component.h"

bool IsSafePathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}
