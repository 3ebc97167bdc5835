/*
 * Tests ORVAUserPasswordCheck against account files written into a sandbox root. The cases cover
 * which name and password pairs match, whether refusing an existing account with a quick hash is
 * as slow as refusing an unknown name, and what unreadable files return. The stored hashes come
 * from ORVAPasswordHashMake, so each run uses fresh salts.
 */
#include "platform/password_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/testing/sandbox.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

TEST(PasswordCheckTest, MatchesOnlyTheRightPasswordOfAUsableAccount) {
  SandboxRoot root;
  ASSERT_EQ(0, mkdir(root.Path("etc").c_str(), 0755));
  const std::string yescrypt = ORVAPasswordHashMake("s3cret pass", "$y$");
  const std::string sha512 = ORVAPasswordHashMake("other:pass", "$6$");
  ASSERT_EQ("$y$", yescrypt.substr(0, 3));
  ASSERT_EQ("$6$", sha512.substr(0, 3));
  // Days since the epoch, which is the unit of the shadow expiry field; setting dave's expiry to
  // yesterday makes his account expired.
  const long today = static_cast<long>(std::time(nullptr) / 86400);
  WriteFile(root.Path("etc/passwd"),
            "alice:x:1001:100::/home/alice:/bin/sh\n"
            "bob:x:1002:100::/home/bob:/bin/sh\n"
            "carol:x:1003:100::/home/carol:/bin/sh\n"
            "dave:x:1004:100::/home/dave:/bin/sh\n"
            "erin:x:1005:100::/home/erin:/bin/sh\n");
  // Each line sets up one refusal. Carol's hash is prefixed with "!", so it no longer starts with
  // "$" and only the decoy is hashed. Erin's hash field is empty. Ghost has a shadow line but no
  // passwd line, so the account lookup itself fails.
  WriteFile(root.Path("etc/shadow"),
            "alice:" + yescrypt + ":19000:0:99999:7:::\n" +
            "bob:" + sha512 + ":19000:0:99999:7:::\n" +
            "carol:!" + yescrypt + ":19000:0:99999:7:::\n" +  // locked
            "dave:" + sha512 + ":19000:0:99999:7::" + std::to_string(today - 1) + ":\n" +  // expired
            "erin::19000:0:99999:7:::\n" +  // no password
            "ghost:" + yescrypt + ":19000:0:99999:7:::\n");  // no passwd line
  struct Case { const char* user; const char* password; int want; };
  // An off-by-one password, an empty password, a name in other case and one account's password
  // tried on another must all give 0.
  const Case cases[] = {
      {"alice", "s3cret pass", 1},
      {"alice", "s3cret pas", 0},
      {"alice", "", 0},
      {"Alice", "s3cret pass", 0},
      {"bob", "other:pass", 1},
      {"bob", "s3cret pass", 0},
      {"carol", "s3cret pass", 0},
      {"dave", "other:pass", 0},
      {"erin", "", 0},
      {"ghost", "s3cret pass", 0},
      {"nobody", "s3cret pass", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(c.want, ORVAUserPasswordCheck(c.user, c.password));
  }
}

TEST(PasswordCheckTest, AQuickHashDoesNotTellAnExistingAccountFromAnUnknownOne) {
  SandboxRoot root;
  ASSERT_EQ(0, mkdir(root.Path("etc").c_str(), 0755));
  WriteFile(root.Path("etc/passwd"), "bob:x:1002:100::/home/bob:/bin/sh\n");
  WriteFile(root.Path("etc/shadow"), "bob:" + ORVAPasswordHashMake("pw", "$6$") + ":19000:0:99999:7:::\n");
  // The quickest of a few tries each: SHA-512 takes a few milliseconds,
  // the yescrypt hash of an unknown name tens of them.
  const auto quickest = [](const char* user) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(0, ORVAUserPasswordCheck(user, "wrong"));
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
  };
  const auto unknown = quickest("nobody");
  const auto known = quickest("bob");
  // Refusals are padded to the decoy hash's measured cost, so bob's quickest refusal should come
  // close to the unknown name's; the factor of 3 leaves room for timing noise.
  EXPECT_GT(known * 3, unknown) << "bob " << known.count() << " ns, nobody " << unknown.count() << " ns";
}

TEST(PasswordCheckTest, UnreadableAccountFilesAreAnError) {
  SandboxRoot root;  // no etc/passwd at all
  // The answer is -1 only when the failed lookup leaves kPlatformErrIo as the thread's code; a
  // merely unknown account gives 0.
  EXPECT_EQ(-1, ORVAUserPasswordCheck("alice", "x"));
}

}  // namespace
