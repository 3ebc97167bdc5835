// BlackList2: one filter configuration behind a mutex, asked from any thread
// whether a path, size or path length is excluded from synchronisation.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/ustring.h"
#include "filter/blacklist_check.h"
#include "filter/filter_config.h"

namespace filter {

class BlackList2 {
 public:
  // Empty: nothing is blocked, no limits.
  BlackList2() = default;
  // Copies the source's configuration under the source's lock.
  BlackList2(const BlackList2& other);
  // Locks this object, then the source, and copies; assigning an object to
  // itself leaves it unchanged. Two objects assigned to each other from two
  // threads at once can deadlock; callers avoid that.
  BlackList2& operator=(const BlackList2& other);
  ~BlackList2() = default;

  // Empties the configuration.
  void Reset();
  // Replaces the configuration with the file's. Returns 0, or -1 for an
  // unreadable or invalid file, or unknown keys in a file older than
  // version 1.1; the object is then empty.
  [[nodiscard]] int LoadFromFile(const ustring& path);
  // Writes the configuration to `path`. Returns 0, or -1 when the file
  // cannot be opened or written.
  [[nodiscard]] int SaveToFile(const ustring& path);

  // Locks the mutex and hands out the configuration for direct use until
  // Unlock, which the caller must call.
  FilterConfig* Lock();
  void Unlock();

  // 0 or a FilterCheckCode (see blacklist_check.h); -1 for a path that
  // cannot be examined.
  [[nodiscard]] int IsFileBlacklisted(const ustring& path);
  [[nodiscard]] int IsDirBlacklisted(const ustring& path);
  [[nodiscard]] int IsSizeBlacklisted(uint64_t size);
  [[nodiscard]] int IsPathLengthBlacklisted(uint64_t length);

 private:
  mutable std::mutex m_mutex;
  FilterConfig m_config;
};

// The process-wide default object, created on first use and destroyed at
// process exit.
BlackList2& DefaultBlackList();

}  // namespace filter
