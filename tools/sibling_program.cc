// SiblingProgram through /proc/self/exe.
#include "tools/sibling_program.h"

#include <limits.h>
#include <unistd.h>

std::string SiblingProgram(const char* name) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<size_t>(n));
  // Keeps the path up to its last slash; with no slash, npos + 1 wraps to 0 and only name remains.
  return path.substr(0, path.rfind('/') + 1) + name;
}
