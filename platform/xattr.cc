/*
 * Reads an extended attribute by asking for its size and then reading into a buffer of that size,
 * and writes a whole value in one call.
 */
#include "platform/xattr.h"

#include <cerrno>

#include "fsutil/fs_calls.h"

int xattr_get(const char* path, const char* name, std::string* value) {
  // The value may change between the size query and the read: retry then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = fs_getxattr(path, name, nullptr, 0);
    if (size < 0) return -1;
    std::string buf(static_cast<size_t>(size), '\0');
    const ssize_t n = fs_getxattr(path, name, buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(static_cast<size_t>(n));
      *value = std::move(buf);
      return 0;
    }
    // Only ERANGE is retried, and after four such tries the call fails with ERANGE.
    if (errno != ERANGE) return -1;
  }
  errno = ERANGE;
  return -1;
}

int xattr_set(const char* path, const char* name, std::string_view value) {
  return fs_setxattr(path, name, value.data(), value.size(), 0);
}
