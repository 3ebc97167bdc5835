/*
 * Tests the side-file paths for absolute, top-level, relative and blank-holding paths. It also
 * tests the refusals for inputs that name no item, bad stream names, a wrong mode and a short
 * buffer.
 */
#include "platform/ea_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform_error.h"

namespace {

TEST(EaPathTest, SideFilesLieInTheFolderEaDir) {
  struct Case { const char* path; const char* dir; const char* ea; const char* rsrc; };
  const Case cases[] = {
      {"/v/s/a.txt", "/v/s/@eaDir", "/v/s/@eaDir/a.txt@OrvaEAStream", "/v/s/@eaDir/a.txt@OrvaResource"},
      {"/top", "/@eaDir", "/@eaDir/top@OrvaEAStream", "/@eaDir/top@OrvaResource"},
      {"rel", "@eaDir", "@eaDir/rel@OrvaEAStream", "@eaDir/rel@OrvaResource"},
      {"/v/with blank/x y", "/v/with blank/@eaDir", "/v/with blank/@eaDir/x y@OrvaEAStream",
       "/v/with blank/@eaDir/x y@OrvaResource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char buf[4096];
    ASSERT_EQ(0, ORVAEADirPath(1, c.path, buf, sizeof buf));
    EXPECT_STREQ(c.dir, buf);
    ASSERT_EQ(0, ORVAEAPath(1, c.path, "OrvaEAStream", buf, sizeof buf, 0));
    EXPECT_STREQ(c.ea, buf);
    ASSERT_EQ(0, ORVAEAPath(1, c.path, "OrvaResource", buf, sizeof buf, 0));
    EXPECT_STREQ(c.rsrc, buf);
  }
}

TEST(EaPathTest, PathsNamingNoItemAreRefused) {
  // Each of these paths fails SplitItem: it is empty, ends in a slash, or ends in "." or "..".
  for (const char* path : {"", "/", "/v/s/", "/v/..", "/v/."}) {
    SCOPED_TRACE(path);
    // The buffer is prefilled so that the check below shows Fail cleared it.
    char buf[64] = "old";
    EXPECT_EQ(-1, ORVAEADirPath(1, path, buf, sizeof buf));
    EXPECT_EQ(kPlatformErrBadParameter, QLIBCErrGet());
    EXPECT_STREQ("", buf);
    EXPECT_EQ(-1, ORVAEAPath(1, path, "OrvaEAStream", buf, sizeof buf, 0));
  }
  char buf[64];
  // Stream names with a slash, or empty names, are refused even though the path itself is valid.
  EXPECT_EQ(-1, ORVAEAPath(1, "/v/a", "a/b", buf, sizeof buf, 0));
  EXPECT_EQ(-1, ORVAEAPath(1, "/v/a", "", buf, sizeof buf, 0));
  EXPECT_EQ(-1, ORVAEAPath(2, "/v/a", "OrvaEAStream", buf, sizeof buf, 0));
  // "/v/@eaDir" needs 10 bytes with its NUL.
  EXPECT_EQ(-1, ORVAEADirPath(1, "/v/a", buf, 9));
  EXPECT_EQ(kPlatformErrBufferTooSmall, QLIBCErrGet());
  // At the boundary, one byte more than the failing size succeeds.
  EXPECT_EQ(0, ORVAEADirPath(1, "/v/a", buf, 10));
}

}  // namespace
