// RemovalList: files an operation created on the side, removed when the
// operation returns unless kept.
#pragma once

#include <string>
#include <vector>

#include "fsutil/fs_calls.h"

class RemovalList {
 public:
  RemovalList() = default;
  ~RemovalList() {
    for (const std::string& path : m_paths) (void)fs_unlink(path.c_str());  // best effort on the way out
  }
  RemovalList(const RemovalList&) = delete;
  RemovalList& operator=(const RemovalList&) = delete;

  void Add(const std::string& path) { m_paths.push_back(path); }
  // Takes `path` off the list: it is a result to keep.
  void Keep(const std::string& path) { std::erase(m_paths, path); }

 private:
  std::vector<std::string> m_paths;
};
