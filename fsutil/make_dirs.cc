/*
 * Creates a path's folders one level at a time: fs_make_dirs cuts the path at each slash that ends
 * a component and passes each prefix, then the whole path, to MakeLevel. MakeLevel stats the
 * prefix, accepts an existing folder and otherwise calls fs_mkdir. Only the levels this call
 * created reach on_created, in order from the top down.
 */
#include "fsutil/make_dirs.h"

#include <sys/stat.h>

#include <cerrno>

#include "fsutil/fs_calls.h"

namespace {

// One level: an existing folder passes, a missing one is created.
int MakeLevel(const std::string& prefix, bool is_last, mode_t mode,
              const std::function<void(const std::string&)>& on_created) {
  struct stat st;
  if (stat(prefix.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    // A non-folder at the last level is the target itself, hence EEXIST; above it, the non-folder
    // blocks the path, hence ENOTDIR.
    errno = is_last ? EEXIST : ENOTDIR;
    return -1;
  }
  if (fs_mkdir(prefix.c_str(), mode) != 0) {
    // Another process may have created it since the stat.
    const int err = errno;
    // errno is saved because the second stat may overwrite it. A folder found after EEXIST counts
    // as success, but it is not passed to on_created.
    if (err == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    errno = err;
    return -1;
  }
  if (on_created) on_created(prefix);
  return 0;
}

}  // namespace

int fs_make_dirs(const std::string& path, mode_t mode, const std::function<void(const std::string&)>& on_created) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  // Skips the root slash of an absolute path, so "/" is never made as a level of its own.
  size_t pos = path.front() == '/' ? 1 : 0;
  while (true) {
    const size_t slash = path.find('/', pos);
    if (slash == std::string::npos) return MakeLevel(path, true, mode, on_created);
    // A slash right after another adds no level: "a/b//c/" gives the prefixes "a", "a/b" and
    // "a/b//c". slash > 0 keeps the index in range.
    if (slash > 0 && path[slash - 1] != '/') {
      // If only slashes follow, the path ends in a slash, and this prefix is the last level.
      const bool is_last = path.find_first_not_of('/', slash) == std::string::npos;
      if (MakeLevel(path.substr(0, slash), is_last, mode, on_created) != 0) return -1;
      if (is_last) return 0;
    }
    pos = slash + 1;
  }
}
