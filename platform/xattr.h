// The one place the platform layer reads and writes extended attributes,
// with the seam tests use to make a file system look as if it had none.
#pragma once

#include <string>
#include <string_view>

// The value of attribute `name` of `path` in `*value`. Returns 0, or -1 with
// errno set (ENODATA when the path has no such attribute, ENOTSUP when the
// file system keeps none); `*value` is left as it was on failure.
[[nodiscard]] int xattr_get(const char* path, const char* name, std::string* value);

// Sets attribute `name` of `path`. Returns 0, or -1 with errno set.
[[nodiscard]] int xattr_set(const char* path, const char* name, std::string_view value);

// Test seam: while `err` is non-zero every xattr_get and xattr_set of this
// process fails with errno `err` before touching the file system.
void xattr_fault_set(int err);

// Arms the seam for a scope.
class ScopedXattrFault {
 public:
  explicit ScopedXattrFault(int err) { xattr_fault_set(err); }
  ~ScopedXattrFault() { xattr_fault_set(0); }
  ScopedXattrFault(const ScopedXattrFault&) = delete;
  ScopedXattrFault& operator=(const ScopedXattrFault&) = delete;
};
