/*
 * Tests the shares.conf parser and the share lookups built on it. ParseSharesConf turns bracketed
 * sections of key=value lines into OrvaShare records, in file order, and any malformed text fails
 * the whole parse with kPlatformErrCorrupt. The lookup functions read etc/orva/shares.conf below a
 * sandbox root, so each lookup test builds that file first.
 */
#include "platform/shares.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/sandbox.h"
#include "platform/platform_error.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

// One text sets every key, with spaces around '=', a quoted flag value, a comment line and a blank
// line all accepted.
TEST(SharesConfTest, ParsesEveryKey) {
  std::vector<OrvaShare> shares;
  ASSERT_EQ(0, ParseSharesConf("# shares\n[photo]\npath=/volume1/photo\n"
                               "encryption = yes\nmounted=\"no\"\nrecycle_bin=yes\n"
                               "recycle_bin_admin_only=yes\nwin_acl=yes\nskip_smb_perm=yes\ngluster=no\n"
                               "status=0x4008\nread_write=alice, bob\nread_only=carol\nno_access=bob\n"
                               "read_only_registered_by=share_replica\n\n[docs]\npath=/volume1/docs\n",
                               &shares));
  // The second section sets only its path, so it shows the defaults.
  ASSERT_EQ(2u, shares.size());
  const OrvaShare& s = shares[0];
  EXPECT_EQ("photo", s.name);
  EXPECT_EQ("/volume1/photo", s.path);
  EXPECT_TRUE(s.is_encryption && !s.is_mounted && s.recycle_bin && s.recycle_bin_admin_only && s.win_acl &&
              s.skip_smb_perm && !s.gluster);
  EXPECT_EQ(0x4008u, s.status);
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), s.read_write);
  EXPECT_EQ(1, QLIBShareIsEncryptedGet(&s));  // encrypted and locked
  EXPECT_EQ(kShareRightNoAccess, QLIBShareUserRightGet("bob", &s));  // no_access wins
  EXPECT_EQ(kShareRightReadWrite, QLIBShareUserRightGet("alice", &s));
  EXPECT_EQ(kShareRightReadOnly, QLIBShareUserRightGet("carol", &s));
  // A user named in no list gets no access.
  EXPECT_EQ(kShareRightNoAccess, QLIBShareUserRightGet("dave", &s));
  const OrvaShare& d = shares[1];
  // Defaults: not encrypted, mounted, no recycle bin.
  EXPECT_TRUE(!d.is_encryption && d.is_mounted && !d.recycle_bin);
  EXPECT_EQ(0, QLIBShareIsEncryptedGet(&d));
}

// Each text must fail as a whole, returning -1 with kPlatformErrCorrupt set.
TEST(SharesConfTest, MalformedFilesAreRejected) {
  const char* cases[] = {
      "path=/v/a\n",                          // key before any section
      "[a]\nencryption=yes\n",                // no path
      "[a]\npath=relative\n",                 // relative path
      "[a]\npath=/v/a\nencryption=maybe\n",   // bad flag
      "[a]\npath=/v/a\ncolour=red\n",         // unknown key
      "[a]\npath=/v/a\n[a]\npath=/v/b\n",     // repeated name
      "[a\npath=/v/a\n",                      // open section
      "[a]\npath=/v/a\nno separator\n",
      "[a]\npath=/v/a\nstatus=0x1FFFFFFFF\n",  // does not fit the word
      "[]\npath=/v/a\n",
  };
  for (const char* text : cases) {
    // Labels any failure with the input that caused it.
    SCOPED_TRACE(text);
    std::vector<OrvaShare> shares;
    EXPECT_EQ(-1, ParseSharesConf(text, &shares));
    EXPECT_EQ(kPlatformErrCorrupt, QLIBCErrGet());
  }
}

TEST(SharesTest, LookupByNameAndPaths) {
  SandboxRoot root;
  std::unique_ptr<OrvaShare> share;
  // Before the file exists, a lookup fails with kPlatformErrNotFound, not corrupt.
  EXPECT_EQ(-1, ORVAShareGet("photo", &share));  // no shares file
  EXPECT_EQ(kPlatformErrNotFound, QLIBCErrGet());
  // mkdir makes no parents, so each level is created in turn.
  ASSERT_EQ(0, mkdir(root.Path("etc").c_str(), 0755));
  ASSERT_EQ(0, mkdir(root.Path("etc/orva").c_str(), 0755));
  WriteFile(root.Path("etc/orva/shares.conf"),
            "[photo]\npath=/volume1/photo/\nread_only_registered_by=share_replica\n");
  ASSERT_EQ(0, ORVAShareGet("photo", &share));
  // Share names match case-sensitively.
  EXPECT_EQ(-1, ORVAShareGet("Photo", &share));
  char buf[64];
  ASSERT_EQ(0, ORVASharePathGet("photo", buf, sizeof buf));
  EXPECT_STREQ("/volume1/photo/", buf);
  // The same buffer is input and output; "#recycle" is appended right after the path's trailing
  // slash.
  ASSERT_EQ(0, ORVAShareBinPathGet(buf, buf, sizeof buf));
  EXPECT_STREQ("/volume1/photo/#recycle", buf);
  EXPECT_EQ(1, ORVAShareAttrReadOnlyIsRegBy("photo", "share_replica"));
  EXPECT_EQ(0, ORVAShareAttrReadOnlyIsRegBy("photo", "someone"));
  // An unknown share gives -1, apart from the 0 of a share registered by someone else.
  EXPECT_EQ(-1, ORVAShareAttrReadOnlyIsRegBy("nope", "share_replica"));
  EXPECT_EQ(-1, QLIBShareIsEncryptionGet(nullptr));
}

}  // namespace
