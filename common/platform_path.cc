/*
 * Prefixes a fixed path with TESSARINE_ROOT minus its trailing slashes: "/r/" and "/etc/x" give
 * "/r/etc/x".
 */
#include "common/platform_path.h"

#include <cstdlib>

std::string PlatformPath(std::string_view fixed_path) {
  const char* root = std::getenv("TESSARINE_ROOT");
  std::string path = root ? root : "";
  while (!path.empty() && path.back() == '/') path.pop_back();
  path.append(fixed_path);
  return path;
}
