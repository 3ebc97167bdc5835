/*
 * Tests the ACL text round trip and its rejection of malformed text. It then runs the get, set,
 * support and attribute-word calls on a real sandbox file, under an ENOTSUP attribute fault, and
 * on a missing path. The real-file test is skipped when the sandbox cannot hold user extended
 * attributes.
 */
#include "platform/orva_acl.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>

#include "common/testing/sandbox.h"
#include "platform/platform_error.h"
#include "platform/xattr.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

bool UserXattrsWork(const std::string& path) {
  // The probe uses its own attribute name, so it leaves the attributes read by the ACL code
  // untouched.
  return setxattr(path.c_str(), "user.tess.probe", "1", 1, 0) == 0;
}

OrvaAcl SampleAcl() {
  OrvaAcl acl;
  acl.version = 1;
  acl.flags = 1;
  // Covers allow and deny entries, a negative perm, a non-zero inherit and an inherited level, so
  // the round trip exercises signed, unsigned and boolean fields.
  acl.aces = {{1, 1026, 0x1FFF, 6, true, 0}, {4, 100, 0x74, 0, false, 0}, {8, 0, -5, 3, true, 2}};
  return acl;
}

TEST(OrvaAclTextTest, RoundTripAndCorruption) {
  const OrvaAcl acl = SampleAcl();
  OrvaAcl back;
  ASSERT_EQ(0, ParseOrvaAcl(FormatOrvaAcl(acl), &back));
  // Compared through FormatOrvaAcl, since OrvaAcl has no equality operator.
  EXPECT_EQ(FormatOrvaAcl(acl), FormatOrvaAcl(back));
  // Each text fails a different check: no magic, format 2, a missing entry line, is_allow of 2,
  // trailing text, an inherit value beyond uint16_t, and a count above kMaxAces.
  const char* bad[] = {
      "", "orva-acl 2 1 0 0\n", "orva-acl 1 1 0 1\n", "orva-acl 1 1 0 1\n1 2 3 4 2 0\n",
      "orva-acl 1 1 0 0\ntrailing\n", "orva-acl 1 1 0 1\n1 2 3 70000 1 0\n", "orva-acl 1 1 0 99999\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(-1, ParseOrvaAcl(text, &back));
    EXPECT_EQ(kPlatformErrCorrupt, QLIBCErrGet());
  }
}

TEST(OrvaAclTest, SetThenGetOnARealFile) {
  SandboxRoot root;
  const std::string file = root.Path("f");
  WriteFile(file, "x");
  if (!UserXattrsWork(file)) GTEST_SKIP() << "the sandbox file system keeps no user extended attributes";
  OrvaAclPtr got;
  EXPECT_EQ(-1, ORVAACLGet(file.c_str(), -1, 2, &got));  // no ACL stored yet
  EXPECT_EQ(kPlatformErrNoAcl, QLIBCErrGet());
  const OrvaAcl acl = SampleAcl();
  ASSERT_EQ(0, ORVAACLSet(file.c_str(), -1, &acl));
  ASSERT_EQ(0, ORVAACLGet(file.c_str(), -1, 2, &got));
  EXPECT_EQ(FormatOrvaAcl(acl), FormatOrvaAcl(*got));
  EXPECT_EQ(1, ORVAACLIsSupport(file.c_str()));

  uint32_t word = 99;
  ASSERT_EQ(0, QLIBCFileStat(file.c_str(), 0xF, &word));
  EXPECT_EQ(0u, word);
  // 0x204 and then 0x040 add up to 0x244, which shows that the second call ors into the stored
  // word instead of replacing it.
  ASSERT_EQ(0, QLIBCFileArchiveBitSet(file.c_str(), 0x204));
  ASSERT_EQ(0, QLIBCFileArchiveBitSet(file.c_str(), 0x040));
  ASSERT_EQ(0, QLIBCFileStat(file.c_str(), 0xF, &word));
  EXPECT_EQ(0x244u, word);

  // Storing text without the magic makes the next get answer kPlatformErrCorrupt.
  ASSERT_EQ(0, setxattr(file.c_str(), "user.orva.acl", "junk", 4, 0));
  EXPECT_EQ(-1, ORVAACLGet(file.c_str(), -1, 2, &got));
  EXPECT_EQ(kPlatformErrCorrupt, QLIBCErrGet());
}

TEST(OrvaAclTest, FileSystemWithoutAttributesAnswersNoAcl) {
  SandboxRoot root;
  const std::string file = root.Path("f");
  WriteFile(file, "x");
  // Under this fault each call answers according to its own mapping of ENOTSUP: NoAcl for get and
  // set, 0 from the support check, a zero word from the stat call, and NotSupported from the
  // archive-bit call.
  ScopedXattrFault fault(ENOTSUP);
  OrvaAclPtr got;
  EXPECT_EQ(-1, ORVAACLGet(file.c_str(), -1, 2, &got));
  EXPECT_EQ(kPlatformErrNoAcl, QLIBCErrGet());
  const OrvaAcl acl = SampleAcl();
  EXPECT_EQ(-1, ORVAACLSet(file.c_str(), -1, &acl));
  EXPECT_EQ(kPlatformErrNoAcl, QLIBCErrGet());
  EXPECT_EQ(0, ORVAACLIsSupport(file.c_str()));
  uint32_t word = 99;
  EXPECT_EQ(0, QLIBCFileStat(file.c_str(), 0xF, &word));
  EXPECT_EQ(0u, word);
  EXPECT_EQ(-1, QLIBCFileArchiveBitSet(file.c_str(), 0x204));
  EXPECT_EQ(kPlatformErrNotSupported, QLIBCErrGet());
}

TEST(OrvaAclTest, MissingPathIsNotFound) {
  SandboxRoot root;
  const std::string missing = root.Path("missing");
  OrvaAclPtr got;
  EXPECT_EQ(-1, ORVAACLGet(missing.c_str(), -1, 2, &got));
  EXPECT_EQ(kPlatformErrNotFound, QLIBCErrGet());
  const OrvaAcl acl = SampleAcl();
  EXPECT_EQ(-1, ORVAACLSet(missing.c_str(), -1, &acl));
  EXPECT_EQ(kPlatformErrNotFound, QLIBCErrGet());
  uint32_t word;
  // The stat call checks that the path exists before reading the attribute, so a missing path
  // gives -1 rather than a zero word.
  EXPECT_EQ(-1, QLIBCFileStat(missing.c_str(), 0xF, &word));
  EXPECT_EQ(-1, ORVAACLIsSupport(missing.c_str()));
}

}  // namespace
