/*
 * The fixture builds a sandbox with six shares in shares.conf, a 64-byte key file for "secret"
 * only, passwd and group files, and a file log, so tests can check both results and logged
 * messages. Tests cover empty handles after failed opens, cipher-key reads, cache opens with no
 * opener, per-share flags and rights, user handles, and an expiry that cannot be read.
 */
#include "sdk/share.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"
#include "sdk/share_cipher_key.h"
#include "sdk/testing/as_user.h"
#include "sdk/user.h"

namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"etc", "etc/orva", "etc/orva/share-keys", "home", "home/alice"}) {
      ASSERT_EQ(0, mkdir(root.Path(dir).c_str(), 0700));
    }
    WriteFile(root.Path("etc/orva/shares.conf"),
              "[plain]\npath=/volume1/plain\nread_write=alice\nwin_acl=yes\n"
              "[secret]\npath=/volume1/secret\nencryption=yes\n"
              "[nokey]\npath=/volume1/nokey\nencryption=yes\n"
              "[replica]\npath=/volume1/replica\nstatus=0x4000\nread_only_registered_by=share_replica_demote\n"
              "[usb]\npath=/volumeUSB1/usbshare\n"
              "[sata]\npath=/volumeSATA1/s\n");
    // 64 bytes, the key length GetShareCipherKey returns on success.
    key = testing_util::RandomBytes(64, 3);
    const std::string key_path = root.Path("etc/orva/share-keys/secret.key");
    WriteFile(key_path, key);
    ASSERT_EQ(0, chmod(key_path.c_str(), 0600));
    WriteFile(root.Path("etc/passwd"), "alice:x:1026:100::" + root.Path("home/alice") +
                                           ":/bin/sh\nbob:x:1027:100::/nonexistent/bob:/bin/sh\n");
    WriteFile(root.Path("etc/group"), "users:x:100:\nadministrators:x:101:alice\n");
    log = root.Path("log");
    // Errors go to this file so tests can search it; TearDown points logging back at stderr.
    ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, "", 3));
  }
  void TearDown() override { ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50)); }

  SandboxRoot root;
  std::string key;
  std::string log;
};

TEST_F(ShareTest, MissingShareLeavesAnEmptyHandle) {
  SDK::Share share;
  ASSERT_EQ(0, share.Open("plain", 0));
  EXPECT_EQ(-1, share.Open("nosuchshare", 0));  // also releases what it held
  EXPECT_FALSE(share.IsValid());
  EXPECT_EQ("", share.GetPath());
  EXPECT_EQ("", share.GetName());
  EXPECT_FALSE(share.IsEncryptionShare());
  // An empty handle forwards nothing and gives 0, not the no-access code.
  EXPECT_EQ(0, share.GetUserRight("alice"));
  EXPECT_NE(std::string::npos, ReadFile(log).find("ORVAShareGet(nosuchshare): 7424\n"));
}

TEST_F(ShareTest, PlainShareHasNoKeyAndTheCallersKeyIsKept) {
  std::string k = "previous";
  EXPECT_FALSE(SDK::GetShareCipherKey("plain", &k, 0));
  EXPECT_EQ("previous", k);
  EXPECT_FALSE(SDK::GetShareCipherKey("nosuchshare", &k, 0));
  EXPECT_EQ("previous", k);
}

TEST_F(ShareTest, EncryptedShareKeyIsReadOrEmptied) {
  std::string k = "previous";
  ASSERT_TRUE(SDK::GetShareCipherKey("secret", &k, 0));
  EXPECT_EQ(key, k);
  k = "previous";
  // "nokey" is marked encrypted but has no key file, so the read fails and k is emptied.
  EXPECT_FALSE(SDK::GetShareCipherKey("nokey", &k, 0));
  EXPECT_EQ("", k);
  const std::string text = ReadFile(log);
  EXPECT_NE(std::string::npos, text.find("ORVAShareEncDefaultKeyFileRead(nokey) failed, Error Code 7424. \n"));
  EXPECT_EQ(std::string::npos, text.find(key));  // key bytes never reach the log
}

TEST_F(ShareTest, CacheWithoutOpenerFails) {
  SDK::Share share;
  // No cache opener is set up here, so OpenCacheShare reports -1 and Open fails.
  EXPECT_EQ(-1, share.Open("plain", 1));
  EXPECT_FALSE(share.IsValid());
  EXPECT_NE(std::string::npos, ReadFile(log).find("Failed to get cache share: plain, rc=-1\n"));
  SDK::User user;
  EXPECT_EQ(-1, user.Open("alice", 1));
}

TEST_F(ShareTest, FlagsAndRights) {
  struct Case { const char* name; bool syncable; bool replica; int acl_mode; int alice_right; };
  // plain has win_acl=yes (mode 5) and lists alice read-write (right 2); secret is encrypted and
  // sata lies under /volumeSATA, so neither syncs; replica has status 0x4000 and a demote
  // registration, so it is a replica target.
  const Case cases[] = {
      {"plain", true, false, 5, 2}, {"secret", false, false, 4, 4}, {"replica", true, true, 4, 4},
      {"sata", false, false, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SDK::Share share;
    ASSERT_EQ(0, share.Open(c.name, 0));
    EXPECT_EQ(c.syncable, share.IsSyncable());
    EXPECT_EQ(c.replica, share.IsReplicaTarget());
    EXPECT_EQ(c.acl_mode, share.GetAclMode());
    EXPECT_EQ(c.alice_right, share.GetUserRight("alice"));
    EXPECT_TRUE(share.IsMounted());
  }
  SDK::Share share;
  ASSERT_EQ(0, share.Open("plain", 0));
  EXPECT_EQ("/volume1/plain/#recycle", share.GetRecycleBinPath());
  // plain sets no status, so the word is 0.
  EXPECT_EQ(0u, share.GetStatus());
  std::string k = "kept";
  // plain is not encrypted: 0, and k is left as it was.
  EXPECT_EQ(0, share.GetEncKey(&k));
  EXPECT_EQ("kept", k);
}

TEST_F(ShareTest, UserHandles) {
  SDK::User user;
  ASSERT_EQ(0, user.Open("alice", 0));
  EXPECT_EQ(1026u, user.GetUid());
  // alice is a member of administrators in the sandbox group file; bob's home does not exist.
  EXPECT_TRUE(user.IsAdmin());
  EXPECT_TRUE(user.HomeExists());
  EXPECT_FALSE(user.IsExpired());  // no shadow file: no expiry
  ASSERT_EQ(0, user.OpenByUid(1027));
  EXPECT_EQ("bob", user.GetName());
  EXPECT_FALSE(user.IsAdmin());
  EXPECT_FALSE(user.HomeExists());
  // An unknown uid fails and empties the handle, whose accessors then fall back.
  EXPECT_EQ(-1, user.OpenByUid(4242));
  EXPECT_FALSE(user.IsValid());
  EXPECT_EQ("", user.GetName());
  EXPECT_EQ(0u, user.GetGid());
  EXPECT_FALSE(user.IsAdmin());
  EXPECT_NE(std::string::npos, ReadFile(log).find("ORVAUserGetByUID(4242): 7424\n"));
}

// An expiry that cannot be read is "not expired", never a flag set on a
// guess. The shadow file is root's alone; an ordinary user reads the rest.
TEST_F(ShareTest, AnExpiryThatCannotBeReadIsNotExpired) {
  WriteFile(root.Path("etc/shadow"), "alice:*:19000:0:99999:7::1:\n");  // expired long ago
  // Mode 0600 keeps the shadow file readable by its owner only.
  ASSERT_EQ(0, chmod(root.Path("etc/shadow").c_str(), 0600));
  {
    SDK::User user;
    ASSERT_EQ(0, user.Open("alice", 0));
    EXPECT_TRUE(user.IsExpired());  // readable: expired
  }
  testing_util::OpenToEveryone(root);
  // SetUp made these 0700; nobody needs 0755 to reach passwd and alice's home.
  for (const char* dir : {"etc", "home", "home/alice"}) ASSERT_EQ(0, chmod(root.Path(dir).c_str(), 0755));
  // In the child running as nobody the shadow cannot be read, so exit 0 means not expired, 1
  // expired, 2 that the open failed.
  EXPECT_EQ(0, testing_util::RunAs(testing_util::kNobody, [] {
    SDK::User user;
    if (user.Open("alice", 0) != 0) return 2;
    return user.IsExpired() ? 1 : 0;
  }));
}

}  // namespace
