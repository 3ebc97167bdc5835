// Names of restored items: the path check that keeps every item inside the
// download folder, and the numbering that keeps sibling names apart.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <strings.h>

namespace restore {

// False when a component of `path` is "." or ".." or holds one of
// : * ? " < > | \ (runs of "/" separate components). Empty paths are valid.
bool IsValidPath(const std::string& path);

// True when `name` can name an item of its own: not empty and without "/".
inline bool IsSingleComponent(const std::string& name) { return !name.empty() && name.find('/') == std::string::npos; }

// "name (n).ext" for a name with an inner dot, else "name (n)".
std::string MakeUniqueName(const std::string& name, uint64_t n);

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// Counts sibling names without regard to ASCII letter case, and gives each
// repeated name its number. A name handed out is never handed out again, so
// no sibling replaces another.
class NameCounter {
 public:
  // `name` the first time, then MakeUniqueName(name, n) for the first n from
  // the uses so far on whose result is still free.
  std::string Unique(const std::string& name);

 private:
  std::map<std::string, uint64_t, CaseInsensitiveLess> m_uses;
  std::set<std::string, CaseInsensitiveLess> m_given;
};

}  // namespace restore
