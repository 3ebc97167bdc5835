/*
 * Tests the key reader against key files written with chosen modes under a sandbox root. SetUp
 * creates the key folder, and PutKey writes each key and then chmods it, so a key's mode does not
 * depend on the umask.
 */
#include "platform/share_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/testing/sandbox.h"
#include "platform/platform_error.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

class ShareKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"etc", "etc/orva", "etc/orva/share-keys"}) {
      ASSERT_EQ(0, mkdir(root.Path(dir).c_str(), 0700));
    }
  }
  std::string KeyPath(const std::string& share) { return root.Path("etc/orva/share-keys/" + share + ".key"); }
  void PutKey(const std::string& share, const std::string& bytes, mode_t mode) {
    WriteFile(KeyPath(share), bytes);
    ASSERT_EQ(0, chmod(KeyPath(share).c_str(), mode));
  }
  SandboxRoot root;
};

TEST_F(ShareKeyTest, ReadsExactlySixtyFourBytes) {
  std::string key = testing_util::RandomBytes(64, 7);
  // A zero last byte shows that the read goes by size and does not stop at a NUL.
  key[63] = '\0';  // trailing zero bytes belong to the key
  PutKey("secret", key, 0600);
  unsigned char buf[64];
  ASSERT_EQ(0, ORVAShareEncDefaultKeyFileRead("secret", buf, sizeof buf));
  EXPECT_EQ(key, std::string(reinterpret_cast<char*>(buf), sizeof buf));
}

TEST_F(ShareKeyTest, RefusesUnsafeOrMalformedKeys) {
  PutKey("open", std::string(64, 'k'), 0640);
  PutKey("world", std::string(64, 'k'), 0604);
  PutKey("short", std::string(63, 'k'), 0600);
  PutKey("long", std::string(65, 'k'), 0600);
  PutKey("target", std::string(64, 'k'), 0600);
  // The link points to a valid key, so its refusal can only come from the link itself.
  ASSERT_EQ(0, symlink(KeyPath("target").c_str(), KeyPath("link").c_str()));
  ASSERT_EQ(0, mkdir(KeyPath("dir").c_str(), 0700));
  struct Case { const char* share; size_t size; int code; };
  // Modes 0640 and 0604 give read access to group or to others respectively. "target" with a
  // 63-byte buffer is refused before any file is opened.
  const Case cases[] = {
      {"open", 64, kPlatformErrPermission},     {"world", 64, kPlatformErrPermission},
      {"link", 64, kPlatformErrPermission},     {"dir", 64, kPlatformErrPermission},
      {"short", 64, kPlatformErrCorrupt},       {"long", 64, kPlatformErrCorrupt},
      {"missing", 64, kPlatformErrNotFound},    {"target", 63, kPlatformErrBadParameter},
      {"../share-keys/target", 64, kPlatformErrBadParameter},
      {"..", 64, kPlatformErrBadParameter},     {"a/b", 64, kPlatformErrBadParameter},
      {"", 64, kPlatformErrBadParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    unsigned char buf[64];
    // The 0xAA fill proves that the zeros checked below were written by the call.
    std::fill(std::begin(buf), std::end(buf), 0xAA);
    EXPECT_EQ(-1, ORVAShareEncDefaultKeyFileRead(c.share, buf, c.size));
    EXPECT_EQ(c.code, QLIBCErrGet());
    // Only the first c.size bytes are checked, since the call may wipe only that many.
    for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(0, buf[i]) << i;  // nothing of a refused key is left
  }
}

}  // namespace
