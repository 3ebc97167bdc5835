// End-to-end runs of `vesk delta encrypt|decrypt` and `vesk delta patch
// --key-file` against the openssl command and rdiff.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/sandbox.h"

namespace {

using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::RunCommand;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// The binary is found through the build-time directory macro, not through PATH.
const std::string kVesk = std::string(TESSARINE_BIN_DIR) + "/vesk";

class DeltaCipherToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 64 random bytes from seed 77, so every run uses the same key. Only the first 32 bytes reach
    // openssl as the AES-256 key.
    key = testing_util::RandomBytes(64, 77);
    WriteFile(Path("key"), key);
  }
  std::string Path(const std::string& name) const { return root.Path(name); }
  // Standard error is redirected to one file and overwritten on each call, so that file holds only
  // the latest command's messages.
  int Vesk(const std::string& args) { return RunCommand(kVesk + " delta " + args + " 2>" + Path("stderr")); }
  // openssl enc with the key's first 32 bytes and the container vector.
  int Openssl(const char* mode, const std::string& in, const std::string& out) {
    // head, od and tr turn the first 32 key bytes into the hex string that `-K` expects. The IV is
    // a fixed literal, the same for both directions.
    return RunCommand("openssl enc " + std::string(mode) + " -aes-256-cbc -K $(head -c 32 " + Path("key") +
                      " | od -An -tx1 -v | tr -d ' \\n') -iv 37333039343631350000000000000000 -in " + in +
                      " -out " + out);
  }
  SandboxRoot root;
  std::string key;
};

TEST_F(DeltaCipherToolTest, EncryptAndDecryptSpeakOpensslsFormat) {
  // 100001 is 16 × 6250 + 1, so the last CBC block holds one byte and padding is exercised.
  const std::string plain = testing_util::RandomBytes(100001, 1);
  WriteFile(Path("plain"), plain);
  ASSERT_EQ(0, Vesk("encrypt --key-file " + Path("key") + " " + Path("plain") + " " + Path("stored")));
  ASSERT_EQ(0, Openssl("-d", Path("stored"), Path("by-openssl")));
  EXPECT_TRUE(plain == ReadFile(Path("by-openssl")));
  // The reverse direction: openssl encrypts and vesk must decrypt what it wrote.
  ASSERT_EQ(0, Openssl("-e", Path("plain"), Path("theirs")));
  ASSERT_EQ(0, Vesk("decrypt --key-file " + Path("key") + " " + Path("theirs") + " " + Path("back")));
  EXPECT_TRUE(plain == ReadFile(Path("back")));
}

TEST_F(DeltaCipherToolTest, WrongKeyFailsAndLeavesTheDestinationAlone) {
  WriteFile(Path("plain"), "some content");
  ASSERT_EQ(0, Openssl("-e", Path("plain"), Path("stored")));
  WriteFile(Path("other-key"), std::string(64, 'z'));
  WriteFile(Path("out"), "before");
  // Status 1, and the existing destination keeps its earlier content.
  EXPECT_EQ(1, Vesk("decrypt --key-file " + Path("other-key") + " " + Path("stored") + " " + Path("out")));
  EXPECT_EQ("before", ReadFile(Path("out")));
  EXPECT_NE(std::string::npos, ReadFile(Path("stderr")).find("wrong key, damaged or truncated container"));
  // Bad command lines are refused with one line.
  EXPECT_EQ(1, Vesk("decrypt " + Path("stored") + " " + Path("out2")));
  WriteFile(Path("empty-key"), "");
  // An empty key file is refused too. Neither refusal creates out2.
  EXPECT_EQ(1, Vesk("decrypt --key-file " + Path("empty-key") + " " + Path("stored") + " " + Path("out2")));
  EXPECT_FALSE(Exists(Path("out2")));
}

TEST_F(DeltaCipherToolTest, PatchWithKeyRebuildsFromStoredFiles) {
  std::string v = testing_util::RandomBytes(300000, 2);
  WriteFile(Path("v0"), v);
  ASSERT_EQ(0, Openssl("-e", Path("v0"), Path("basis.enc")));
  std::string chain;
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k);
    // Each round replaces 100 bytes with 300 at offset 50000, 100000 and then 150000, so the file
    // grows by 200 bytes per version.
    v.replace(50000 * (k + 1), 100, testing_util::RandomBytes(300, 10 + k));
    WriteFile(Path("v" + std::to_string(k + 1)), v);
    // The signature of version k and the new content give forward patch pk, so p0, p1 and p2 chain
    // v0 into v3.
    ASSERT_EQ(0, RunCommand("rdiff signature " + Path("v" + n) + " " + Path("s" + n)));
    ASSERT_EQ(0, RunCommand("rdiff delta " + Path("s" + n) + " " + Path("v" + std::to_string(k + 1)) + " " +
                            Path("p" + n)));
    ASSERT_EQ(0, Openssl("-e", Path("p" + n), Path("p" + n + ".enc")));
    chain += " " + Path("p" + n + ".enc");
  }
  ASSERT_EQ(0, RunCommand("mkdir " + Path("out")));
  // The basis comes first, then the encrypted patches in order, and the output path last.
  ASSERT_EQ(0, Vesk("patch --key-file " + Path("key") + " " + Path("basis.enc") + chain + " " + Path("out/v3")));
  EXPECT_TRUE(v == ReadFile(Path("out/v3")));
  std::string listing;
  ASSERT_EQ(0, RunCommand("ls -A " + Path("out"), &listing));
  EXPECT_EQ("v3\n", listing);  // no deciphered copy or merged patch left beside it
}

}  // namespace
