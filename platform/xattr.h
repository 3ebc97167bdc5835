// The platform layer's reads and writes of extended attributes, whole values
// at a time, and the seam tests use to make a file system look as if it had none.
#pragma once

#include <string>
#include <string_view>

#include "fsutil/fs_fault.h"

// The value of attribute `name` of `path` in `*value`. Returns 0, or -1 with
// errno set (ENODATA when the path has no such attribute, ENOTSUP when the
// file system keeps none); `*value` is left as it was on failure.
[[nodiscard]] int xattr_get(const char* path, const char* name, std::string* value);

// Sets attribute `name` of `path`. Returns 0, or -1 with errno set.
[[nodiscard]] int xattr_set(const char* path, const char* name, std::string_view value);

// Test seam: while the object lives every xattr_get and xattr_set of this
// process (every extended-attribute call of the file layer, in fact) fails
// with errno `err`, as on a file system that keeps no attributes. A use of the
// file layer's one fault seam.
class ScopedXattrFault {
 public:
  explicit ScopedXattrFault(int err) : m_fault(FsCall::kXattr, 1, err, FsFaultMode::kFromNthOn) {}

 private:
  ScopedFsFault m_fault;
};
