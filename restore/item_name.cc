/*
 * Checks restored paths one component at a time and numbers repeated sibling names, placing the
 * number before the last dot's extension.
 */
#include "restore/item_name.h"

#include <string_view>

namespace restore {

bool IsValidPath(const std::string& path) {
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view component(path.data() + start, end - start);
    if (component == "." || component == "..") return false;
    if (component.find_first_of(":*?\"<>|\\") != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

std::string MakeUniqueName(const std::string& name, uint64_t n) {
  const std::string number = " (" + std::to_string(n) + ")";
  const size_t dot = name.rfind('.');
  // A leading, trailing or missing dot puts the number at the end. For example, ".profile" with 1
  // gives ".profile (1)", and "a.txt" with 12 gives "a (12).txt".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

std::string NameCounter::Unique(const std::string& name) {
  auto [it, inserted] = m_uses.emplace(name, 1);
  std::string unique = name;
  // Numbering resumes from the stored count and skips taken results case-insensitively: after "n
  // (1)" and "N", "n" tries "n (1)" then yields "n (2)".
  if (!inserted || m_given.count(unique) != 0) {
    do {
      unique = MakeUniqueName(name, it->second++);
    } while (m_given.count(unique) != 0);
  }
  m_given.insert(unique);
  return unique;
}

}  // namespace restore
