/*
 * Tests the account calls against a small passwd, group and shadow set that the fixture writes
 * under a sandbox root. The tests cover lookups by name and uid, administrator checks, expiry
 * days, group members, buffer copies and read failures. Each test gets fresh files from SetUp.
 * Error codes are checked right after the failing call, since QLIBCErrGet is read after each one.
 */
#include "platform/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "common/testing/sandbox.h"
#include "fsutil/testing/unreadable_file.h"
#include "platform/platform_error.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(root.Path("etc").c_str(), 0755));
    // Expiry days are written relative to the current day, so dave stays expired and bob unexpired
    // on whatever day the test runs.
    const long today = static_cast<long>(std::time(nullptr) / 86400);
    // The broken line and carol's non-numeric uid show that malformed lines are skipped without
    // hiding the valid lines after them, such as dave's.
    WriteFile(root.Path("etc/passwd"),
              "root:x:0:0:root:/root:/bin/sh\n"
              "alice:x:1026:100:Alice Liddell,room 1:/volume1/homes/alice:/bin/sh\n"
              "bob:x:1027:101::/volume1/homes/bob:/bin/sh\n"
              "broken line\n"
              "carol:x:notanumber:100::/home/carol:/bin/sh\n"
              "dave:x:1029:100::/home/dave:/bin/sh\n");
    WriteFile(root.Path("etc/group"),
              "users:x:100:\n"
              "administrators:x:101:alice,root\n");
    // root has no shadow line and alice's expiry field is empty, which covers the two no-expiry
    // paths.
    WriteFile(root.Path("etc/shadow"),
              "alice:*:19000:0:99999:7:::\n"
              "dave:*:19000:0:99999:7::" + std::to_string(today - 1) + ":\n"
              "bob:*:19000:0:99999:7::" + std::to_string(today + 30) + ":\n");
  }
  SandboxRoot root;
};

TEST_F(AccountsTest, UsersByNameAndUid) {
  std::unique_ptr<OrvaUser> user;
  ASSERT_EQ(0, ORVAUserGet("alice", &user));
  EXPECT_EQ(1026u, user->uid);
  EXPECT_EQ(100u, user->gid);
  EXPECT_EQ("/volume1/homes/alice", user->home);
  ASSERT_EQ(0, ORVAUserGetByUID(1027, &user));
  EXPECT_EQ("bob", user->name);

  std::unique_ptr<OrvaUser> none;
  EXPECT_EQ(-1, ORVAUserGet("Alice", &none));  // names are exact
  EXPECT_EQ(kPlatformErrNotFound, QLIBCErrGet());
  EXPECT_EQ(-1, ORVAUserGet("carol", &none));  // malformed uid: no such account
  EXPECT_EQ(-1, ORVAUserGetByUID(4242, &none));
  EXPECT_EQ(nullptr, none);
}

TEST_F(AccountsTest, AdministratorsByMembershipOrPrimaryGroup) {
  struct Case { const char* name; int want; };
  // bob is an administrator only through his primary gid 101, while root and alice are listed
  // members. nobody already fails the user lookup.
  const Case cases[] = {{"alice", 1}, {"bob", 1}, {"root", 1}, {"dave", 0}, {"nobody", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, QLIBGroupIsAdminGroupMem(c.name));
  }
  EXPECT_EQ(0, QLIBGroupIsAdminGroupMemByUid(1029));
  EXPECT_EQ(1, QLIBGroupIsAdminGroupMemByUid(1026));
}

TEST_F(AccountsTest, ExpiryDayFromShadow) {
  EXPECT_EQ(0, ORVAUserCheckExpired("alice"));  // no expiry day
  EXPECT_EQ(1, ORVAUserCheckExpired("dave"));   // yesterday
  EXPECT_EQ(0, ORVAUserCheckExpired("bob"));    // in a month
  EXPECT_EQ(0, ORVAUserCheckExpired("root"));   // no shadow line
  EXPECT_EQ(-1, ORVAUserCheckExpired("nobody"));
}

TEST_F(AccountsTest, GroupsHomeAndNames) {
  std::unique_ptr<OrvaGroup> group;
  ASSERT_EQ(0, ORVAGroupGetByGID(101, &group));
  EXPECT_EQ("administrators", group->name);
  EXPECT_EQ((std::vector<std::string>{"alice", "root"}), group->members);
  ASSERT_EQ(0, ORVAGroupGet("users", &group));
  EXPECT_TRUE(group->members.empty());

  char buf[64];
  ASSERT_EQ(0, ORVAServiceHomePathGet("bob", buf, sizeof buf));
  EXPECT_STREQ("/volume1/homes/bob", buf);
  // The home path has 18 characters, so a 5-byte buffer cannot hold it.
  EXPECT_EQ(-1, ORVAServiceHomePathGet("bob", buf, 5));
  EXPECT_EQ(kPlatformErrBufferTooSmall, QLIBCErrGet());
  ASSERT_EQ(0, QLIBUserRealNameGet("alice", buf, sizeof buf));
  EXPECT_STREQ("Alice Liddell", buf);
  ASSERT_EQ(0, QLIBUserRealNameGet("bob", buf, sizeof buf));
  EXPECT_STREQ("bob", buf);
  ASSERT_EQ(0, ORVAUserLoginNameConvert("ALICE", buf, sizeof buf));
  EXPECT_STREQ("alice", buf);
  EXPECT_EQ(-1, ORVAUserLoginNameConvert("CORP\\alice", buf, sizeof buf));
  EXPECT_EQ(kPlatformErrNotSupported, QLIBCErrGet());
}

// A passwd file that is there but cannot be read is an I/O error, never
// "no such account": a caller would otherwise take every account for gone.
TEST_F(AccountsTest, AnUnreadablePasswdIsAnIoErrorNotNotFound) {
  // Inside the helper's callback, both lookups must report kPlatformErrIo rather than
  // kPlatformErrNotFound.
  fsutil_testing::ForEachUnreadableFile(root.Path("etc/passwd"), [] {
    std::unique_ptr<OrvaUser> user;
    EXPECT_EQ(-1, ORVAUserGet("alice", &user));
    EXPECT_EQ(kPlatformErrIo, QLIBCErrGet());
    EXPECT_EQ(-1, ORVAUserGetByUID(1026, &user));
    EXPECT_EQ(kPlatformErrIo, QLIBCErrGet());
  });
}

TEST(AccountsNoFilesTest, MissingPasswdIsAnIoError) {
  // A fresh root has no etc folder, so the passwd file is missing, and that too is reported as an
  // I/O error.
  SandboxRoot root;
  std::unique_ptr<OrvaUser> user;
  EXPECT_EQ(-1, ORVAUserGet("alice", &user));
  EXPECT_EQ(kPlatformErrIo, QLIBCErrGet());
}

}  // namespace
