/*
 * Checks CreateRecycleBin in a sandbox: a new share gets the folder, icon file, archive bits and a
 * one-entry ACL; an existing folder is left alone; unsupported attributes do not stop it; a
 * missing share fails. Also checks the home-share setting read from the sandbox config.
 */
#include "sdk/recycle_bin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"
#include "platform/orva_acl.h"
#include "platform/xattr.h"

namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;

TEST(RecycleBinTest, CreatesFolderAclAndIcon) {
  SandboxRoot root;
  const std::string share = root.Path("share");
  ASSERT_EQ(0, mkdir(share.c_str(), 0755));
  // admin_only is true here, so the single ACL entry expected below is the administrators group,
  // tag 4.
  ASSERT_EQ(0, SDK::CreateRecycleBin(share, true));
  const std::string bin = share + "/#recycle";
  EXPECT_EQ("[.ShellClassInfo]\nIconFile=%SystemRoot%\\system32\\SHELL32.dll\nIconIndex=32\n",
            ReadFile(bin + "/desktop.ini"));
  uint32_t word = 0;
  ASSERT_EQ(0, QLIBCFileStat(bin.c_str(), 0xF, &word));
  EXPECT_EQ(0x204u, word);
  ASSERT_EQ(0, QLIBCFileStat((bin + "/desktop.ini").c_str(), 0xF, &word));
  EXPECT_EQ(0x203u, word);
  OrvaAclPtr acl;
  ASSERT_EQ(0, ORVAACLGet(bin.c_str(), -1, 2, &acl));
  ASSERT_EQ(1u, acl->aces.size());
  EXPECT_EQ(4, acl->aces[0].type);
  EXPECT_EQ(101u, acl->aces[0].id);
  EXPECT_EQ(0x1FFF, acl->aces[0].perm);
  EXPECT_EQ(6, acl->aces[0].inherit);
  // An existing folder is left as it is.
  ASSERT_EQ(0, unlink((bin + "/desktop.ini").c_str()));
  // With the folder present the call returns 0 without recreating desktop.ini, even with a
  // different admin_only.
  ASSERT_EQ(0, SDK::CreateRecycleBin(share, false));
  EXPECT_FALSE(testing_util::Exists(bin + "/desktop.ini"));
}

TEST(RecycleBinTest, WorksWithoutAttributesAndFailsWithoutShare) {
  SandboxRoot root;
  const std::string share = root.Path("share");
  ASSERT_EQ(0, mkdir(share.c_str(), 0755));
  {
    // While this fault is in scope, attribute calls fail with ENOTSUP, so archive bits are skipped
    // but the folder and icon file are still made.
    ScopedXattrFault fault(ENOTSUP);
    ASSERT_EQ(0, SDK::CreateRecycleBin(share, false));
  }
  EXPECT_TRUE(testing_util::Exists(share + "/#recycle/desktop.ini"));
  EXPECT_EQ(-1, SDK::CreateRecycleBin(root.Path("missing"), false));
}

TEST(RecycleBinTest, HomeShareSetting) {
  SandboxRoot root;
  EXPECT_FALSE(SDK::IsHomeShareRecycleBinEnabled());
  ASSERT_EQ(0, mkdir(root.Path("etc").c_str(), 0755));
  testing_util::WriteFile(root.Path("etc/orvainfo.conf"), "enable_homeshare_recyclebin=\"yes\"\n");
  EXPECT_TRUE(SDK::IsHomeShareRecycleBinEnabled());
}

}  // namespace
