// ShadowCopyFileReader: feeds one file to the outputs and, when asked,
// clones it to target files, sharing its extents on a file system that can
// (Btrfs); without the clone flag the targets get ordinary copies.
#pragma once

#include <string>
#include <vector>

#include "delta/file_reader.h"

namespace delta {

class ShadowCopyFileReader : public FileReader {
 public:
  void SetSource(const std::string& path) { m_source = path; }
  void AddCloneTarget(const std::string& path) { m_targets.push_back(path); }
  void SetClone(bool clone) { m_clone = clone; }
  // As SimpleFileReader::Read; a clone the file system refuses gives
  // "Fail to clone file descriptor from ... to ..." and -2.
  int Read() override;
  uint64_t bytes_read() const { return m_count; }

 private:
  int ReadStep();
  int CloneTo(const std::string& target);

  std::string m_source;
  std::vector<std::string> m_targets;
  bool m_clone = false;
  bool m_targets_added = false;
  uint64_t m_count = 0;
};

}  // namespace delta
