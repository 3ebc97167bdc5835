#include "platform/xattr.h"

#include <sys/xattr.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> g_fault{0};
}  // namespace

void xattr_fault_set(int err) { g_fault.store(err); }

int xattr_get(const char* path, const char* name, std::string* value) {
  if (const int err = g_fault.load(); err != 0) {
    errno = err;
    return -1;
  }
  // The value may change between the size query and the read: retry then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = getxattr(path, name, nullptr, 0);
    if (size < 0) return -1;
    std::string buf(static_cast<size_t>(size), '\0');
    const ssize_t n = getxattr(path, name, buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(static_cast<size_t>(n));
      *value = std::move(buf);
      return 0;
    }
    if (errno != ERANGE) return -1;
  }
  errno = ERANGE;
  return -1;
}

int xattr_set(const char* path, const char* name, std::string_view value) {
  if (const int err = g_fault.load(); err != 0) {
    errno = err;
    return -1;
  }
  return setxattr(path, name, value.data(), value.size(), 0);
}
