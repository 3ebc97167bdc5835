// The stored files a file node is rebuilt from, looked up ahead of its turn.
// A content that is copied as it stands (no patch, small) has its basis
// opened and its reading started at once (posix_fadvise WILLNEED): on a
// cold repository, where every content is a small file of its own, the disk
// then has the next contents of a folder in flight while the current one is
// written, instead of one read at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fsutil/scoped_fd.h"
#include "platform/version_db/records.h"

namespace restore {

// Contents up to this size without patches are copied in one synchronous
// pass from their basis; larger ones, chains and containers go through
// PatchFile.
constexpr uint64_t kDirectCopyLimit = 1024 * 1024;

struct StoredContent {
  int lookup = -1;  // 0 when the store answered, else the failure (logged at the file's turn)
  std::string basis;
  std::vector<std::string> patches;
  ScopedFd basis_fd;  // the basis of a content copied as it stands, opened ahead
  int open_errno = 0;  // why that open failed
};

// Looks up the stored files of the file version `version`; for a content
// that may be copied as it stands, also opens its basis and starts reading
// it. `out->lookup` tells whether the store answered.
void LookUpContent(const db::Version& version, StoredContent* out);

// The stored contents of a folder's file children, looked up a fixed number
// of files ahead of the one being rebuilt, so that memory and open
// descriptors stay bounded whatever the folder's size.
class ContentWindow {
 public:
  // `versions[i]` is the version of child i, null for a folder child.
  explicit ContentWindow(std::vector<const db::Version*> versions) : m_versions(std::move(versions)) {}
  // The content of child `i` (taken in increasing order); the children up to
  // the window's end are looked up now too. Valid until the next call.
  StoredContent* Take(size_t i);

 private:
  static constexpr size_t kAhead = 32;
  std::vector<const db::Version*> m_versions;
  std::deque<StoredContent> m_window;  // children m_first, m_first + 1, ...
  size_t m_first = 0;
};

}  // namespace restore
