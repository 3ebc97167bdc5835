/*
 * Checks that each built-in page file equals its source under web/assets byte for byte and carries
 * the expected content type, and that paths outside the table are refused.
 */
#include "web/static_assets.h"

#include <gtest/gtest.h>

#include "common/testing/sandbox.h"

namespace {

TEST(StaticAssetsTest, ThePageFilesAreBuiltInWithTheirTypes) {
  struct Case { const char* path; const char* source; const char* type; };
  const Case cases[] = {
      {"/", "web/assets/index.html", "text/html; charset=utf-8"},
      {"/index.html", "web/assets/index.html", "text/html; charset=utf-8"},
      {"/app.js", "web/assets/app.js", "text/javascript; charset=utf-8"},
      {"/app.css", "web/assets/app.css", "text/css; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    web::StaticAsset asset;
    ASSERT_TRUE(web::FindStaticAsset(c.path, &asset));
    EXPECT_EQ(testing_util::ReadFile(testing_util::SourcePath(c.source)), asset.bytes);
    EXPECT_STREQ(c.type, asset.content_type);
  }
  web::StaticAsset asset;
  // A missing name, a path climbing with "..", the empty path and a path through the source
  // directory are all refused, because none of them is a table key.
  for (const char* path : {"/missing.js", "/../web/assets/app.js", "", "/assets/app.js"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(web::FindStaticAsset(path, &asset));
  }
}

}  // namespace
