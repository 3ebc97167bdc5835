// Files that are there but cannot be read, not even by root: for tests that
// a reader reports an I/O error instead of taking the file for empty or gone.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fsutil/fs_fault.h"

namespace fsutil_testing {

// Runs `check()` once with every read of the file layer failing with EIO,
// then once with a folder standing in the place of the file at `path`. The
// file is gone afterwards (the folder stays).
template <typename Check>
void ForEachUnreadableFile(const std::string& path, Check&& check) {
  {
    SCOPED_TRACE("every read fails with EIO");
    ScopedFsFault fault(FsCall::kRead, 1, EIO, FsFaultMode::kFromNthOn);
    check();
  }
  SCOPED_TRACE("a folder in its place");
  ASSERT_EQ(0, unlink(path.c_str()));
  ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  check();
}

}  // namespace fsutil_testing
