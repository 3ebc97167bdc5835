// Removal of abandoned outputs.
#include "delta/content_output.h"

#include <cerrno>

#include "fsutil/file_op.h"

namespace delta {

void RemoveOutputFile(const std::string& path) {
  if (path.empty()) return;
  const int saved = errno;
  (void)FSRemove(path);  // best effort; the read step already failed
  errno = saved;
}

}  // namespace delta
