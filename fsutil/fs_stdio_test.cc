/*
 * Checks that a stream from fs_fopen reaches the fault seam. A kWrite fault fails the fflush that
 * carries buffered data, and a kRead fault fails fread. After clearerr the same stream reads
 * normally, and opening a missing file reports ENOENT.
 */
#include "fsutil/fs_stdio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/testing/sandbox.h"
#include "fsutil/fs_fault.h"

namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;

TEST(FsStdioTest, StreamsReadAndWriteThroughTheFileLayer) {
  SandboxRoot root;
  const std::string path = root.Path("f");
  int fd = -1;
  FILE* out = fs_fopen(path.c_str(), "wb", &fd);
  ASSERT_NE(nullptr, out);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(5u, fwrite("hello", 1, 5, out));
  {
    ScopedFsFault fault(FsCall::kWrite, 1, ENOSPC);
    // fwrite only buffered the five bytes; the flush makes the first write call, which the fault
    // fails.
    EXPECT_NE(0, fflush(out));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_TRUE(fault.fired());
  }
  (void)fclose(out);  // what a failed flush leaves is stdio's business
  out = fs_fopen(path.c_str(), "w", &fd);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(5u, fwrite("hello", 1, 5, out));
  EXPECT_EQ(0, fclose(out));
  EXPECT_EQ("hello", ReadFile(path));

  FILE* in = fs_fopen(path.c_str(), "r", &fd);
  ASSERT_NE(nullptr, in);
  char buf[8] = {};
  {
    ScopedFsFault fault(FsCall::kRead, 1, EIO);
    EXPECT_EQ(0u, fread(buf, 1, sizeof buf, in));
    EXPECT_TRUE(ferror(in));
  }
  clearerr(in);
  // The faulted read never reached the kernel, so the offset is unchanged; this read returns all
  // five bytes, and the zeroed buffer ends the string.
  EXPECT_EQ(5u, fread(buf, 1, sizeof buf, in));
  EXPECT_STREQ("hello", buf);
  EXPECT_EQ(0, fclose(in));
  EXPECT_EQ(nullptr, fs_fopen(root.Path("missing").c_str(), "r", &fd));
  EXPECT_EQ(ENOENT, errno);
}

}  // namespace
