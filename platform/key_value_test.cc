/*
 * Exercises the key=value calls on sandbox files: the buffer getter's found, exact-fit, too-small
 * and absent answers, a folder in place of a readable file, and a set followed by checks.
 */
#include "platform/key_value.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/sandbox.h"
#include "platform/platform_error.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

TEST(KeyValueTest, GetAnswersFoundAbsentAndTooSmall) {
  SandboxRoot root;
  const std::string conf = root.Path("setting.conf");
  WriteFile(conf, "vesk_port=\"6690\"\nname=\"abcdefgh\"\n");
  // Each case gives the buffer size passed in, the expected return and what the buffer must hold
  // afterwards; every case that does not return 1 must leave the initial "untouched" text in
  // place.
  struct Case { const char* name; const char* key; size_t size; int want; const char* value; };
  const Case cases[] = {
      {"found", "vesk_port", 16, 1, "6690"},
      {"exact fit", "name", 9, 1, "abcdefgh"},
      {"one byte short", "name", 8, -1, "untouched"},
      {"absent key", "missing", 16, 0, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[32] = "untouched";
    EXPECT_EQ(c.want, QLIBCFileGetKeyValue(conf.c_str(), c.key, buf, c.size));
    EXPECT_STREQ(c.value, buf);
  }
  char buf[16] = "x";
  EXPECT_EQ(-1, QLIBCFileGetKeyValue(conf.c_str(), "name", buf, 8));
  EXPECT_EQ(kPlatformErrBufferTooSmall, QLIBCErrGet());
  // A missing file counts as an absent key, so the answer is 0 rather than -1.
  EXPECT_EQ(0, QLIBCFileGetKeyValue(root.Path("no-such-file").c_str(), "vesk_port", buf, sizeof buf));
}

TEST(KeyValueTest, UnreadableFileIsAnError) {
  SandboxRoot root;
  const std::string dir = root.Path("dir.conf");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));  // a folder cannot be read as a file
  std::string value = "kept";
  EXPECT_EQ(-1, QLIBCFileGetKeyValue(dir, "status", &value));
  EXPECT_EQ(kPlatformErrIo, QLIBCErrGet());
  EXPECT_EQ("kept", value);
  // The checker passes a read failure through as -1 instead of folding it into "differs".
  EXPECT_EQ(-1, QLIBCFileCheckKeyValue(dir.c_str(), "status", "enabled"));
}

TEST(KeyValueTest, SetThenCheck) {
  SandboxRoot root;
  const std::string conf = root.Path("enable_status");
  ASSERT_EQ(0, QLIBCFileSetKeyValue(conf.c_str(), "status", "enabled"));
  EXPECT_EQ("status=\"enabled\"\n", testing_util::ReadFile(conf));
  EXPECT_EQ(1, QLIBCFileCheckKeyValue(conf.c_str(), "status", "enabled"));
  EXPECT_EQ(0, QLIBCFileCheckKeyValue(conf.c_str(), "status", "disabled"));
  // A key that is not in the file answers 0 even when compared with an empty expected value.
  EXPECT_EQ(0, QLIBCFileCheckKeyValue(conf.c_str(), "other", ""));
  // A value that would add a line is refused and the file keeps its content.
  EXPECT_EQ(-1, QLIBCFileSetKeyValue(conf.c_str(), "status", "x\nvesk_port=\"1\""));
  EXPECT_EQ("status=\"enabled\"\n", testing_util::ReadFile(conf));
}

}  // namespace
