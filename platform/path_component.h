// Checks for names that become one component of a fixed platform path
// (share names in key-file names, task owners and ids).
#pragma once

#include <string_view>

// True when `name` is non-empty, is not "." or "..", and holds no "/" and no
// NUL byte, so that it names exactly one entry of its folder.
[[nodiscard]] bool IsSafePathComponent(std::string_view name);
