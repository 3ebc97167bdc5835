/*
 * Tests the ACL record and its helpers: the text form and the order it sorts entries into, round
 * trips through the platform ACL store, dropped inherited entries, the fallbacks when user
 * attributes are unsupported, error logging, both merges, the user entry, mode permissions and the
 * dump. SetUp sends the log to a file in the sandbox at level 3, so tests can search it through
 * Log(), and TearDown sends logging back to stderr.
 */
#include "sdk/acl_info.h"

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
using testing_util::WriteFile;

using SDK::AceInfo;
using SDK::AclInfo;

// A parse failure fails the test without stopping it, and the record is still returned, so the
// caller's own checks also run.
AclInfo Parsed(const std::string& text) {
  AclInfo acl;
  EXPECT_EQ(0, SDK::ParseAclText(&acl, text)) << text;
  return acl;
}

class AclInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, Logger::Initialize(Logger::kFile, root.Path("log"), "", 3)); }
  void TearDown() override { ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50)); }
  std::string Log() { return ReadFile(root.Path("log")); }
  SandboxRoot root;
};

// The allow entry comes first in the text, yet the deny entry for 1027 ends up first even though
// 1026 has the lower id: deny sorts before any allow.
TEST_F(AclInfoTest, ParseSortsDenyBeforeAllow) {
  const AclInfo acl = Parsed("3 0 2\n1 1026 8191 6 1 0\n1 1027 116 0 0 0\n");
  EXPECT_EQ(3, acl.version);
  ASSERT_EQ(2u, acl.entries.size());
  EXPECT_EQ((AceInfo{1, 1027, 116, 0, false, 0}), acl.entries[0]);
  EXPECT_EQ((AceInfo{1, 1026, 8191, 6, true, 0}), acl.entries[1]);
}

// Each pair is written in reverse, formatted and parsed back; because parsing sorts, getting the
// row's order back proves which field decides. In the fifth row inherit 1 beats 6 although its
// level 9 is above 0, so inherit is compared before level.
TEST_F(AclInfoTest, EntryOrderFieldByField) {
  // Each row lists entries in the order they must end up in.
  const std::vector<std::vector<AceInfo>> rows = {
      {{8, 0, 1, 0, false, 0}, {1, 0, 1, 0, true, 0}},        // deny first, whatever the type
      {{-1, 5, 1, 0, true, 0}, {1, 5, 1, 0, true, 0}},        // type compared as signed
      {{1, 5, 1, 0, true, 0}, {1, 0x80000000u, 1, 0, true, 0}},  // id unsigned
      {{1, 5, -3, 0, true, 0}, {1, 5, 2, 0, true, 0}},        // perm signed
      {{1, 5, 2, 1, true, 9}, {1, 5, 2, 6, true, 0}},         // inherit before level
      {{1, 5, 2, 6, true, 0}, {1, 5, 2, 6, true, 1}},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    AclInfo acl;
    acl.version = 1;
    // Reversing the row means a parse that kept text order would fail every row.
    acl.entries = {rows[i][1], rows[i][0]};
    const AclInfo back = Parsed(SDK::FormatAclText(acl));
    EXPECT_EQ(rows[i], back.entries);
  }
}

// Each case starts from version 77, so a -1 afterwards proves the record was reset, on failure and
// on a negative version alike.
TEST_F(AclInfoTest, TextFormEdgeCases) {
  struct Case { const char* text; int rc; int version; size_t entries; };
  const Case cases[] = {
      {"", 0, -1, 0},
      {"  \n\t", 0, -1, 0},
      {"2 512 0", 0, 2, 0},
      {"2 0 1 1 4294968322 8191 6 7 0", 0, 2, 1},  // id kept in 32 bits, any non-zero is allow
      {"2 0 2 1 1 1 1 1 0", -1, -1, 0},             // fewer entries than counted
      {"2 0 -1", -1, -1, 0},
      {"2 0 1 1 1 1 1 1 0 junk", -1, -1, 0},
      {"2 x 0", -1, -1, 0},
      {"2 0", -1, -1, 0},
      {"-1 5 1 1 1 1 1 1 0", 0, -1, 0},  // no ACL, whatever follows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AclInfo acl;
    acl.version = 77;
    EXPECT_EQ(c.rc, SDK::ParseAclText(&acl, c.text));
    EXPECT_EQ(c.version, acl.version);
    EXPECT_EQ(c.entries, acl.entries.size());
  }
  // 4294968322 is 2^32 + 1026, so keeping 32 bits leaves id 1026; the is_allow value 7 reads as
  // true.
  const AclInfo acl = Parsed("2 0 1 1 4294968322 8191 6 7 0");
  EXPECT_EQ(1026u, acl.entries[0].id);
  EXPECT_TRUE(acl.entries[0].is_allow);
}

// The three entries all have level 0, and both Parsed and GetAcl sort, so a faithful store gives
// back an equal record, version and attribute included.
TEST_F(AclInfoTest, SetThenGetReadsTheSameAcl) {
  const std::string file = root.Path("f");
  WriteFile(file, "x");
  const AclInfo acl = Parsed("1 0 3 1 1026 8191 6 1 0 4 100 116 0 0 0 8 0 1534 6 1 0");
  ASSERT_EQ(0, SDK::SetAcl(acl, file));
  AclInfo back;
  ASSERT_EQ(0, SDK::GetAcl(&back, file));
  EXPECT_EQ(acl, back);
}

// The entries are written straight to the platform with levels 1 and 2; GetAcl keeps the version
// (4) but drops both as inherited.
TEST_F(AclInfoTest, InheritedEntriesAreNotReadOrWritten) {
  const std::string file = root.Path("f");
  WriteFile(file, "x");
  OrvaAcl orva;
  orva.version = 4;
  orva.aces = {{1, 1026, 0x1FFF, 6, true, 1}, {8, 0, 0x74, 6, true, 2}};
  ASSERT_EQ(0, ORVAACLSet(file.c_str(), -1, &orva));
  AclInfo back;
  ASSERT_EQ(0, SDK::GetAcl(&back, file));
  EXPECT_EQ(4, back.version);
  EXPECT_TRUE(back.entries.empty());

  // Only the level-0 entry for 1026 reaches the store; attribute 64 (bit 0x40) shows up as stored
  // flags 1.
  const AclInfo mixed = Parsed("4 64 2 1 1026 8191 6 1 0 8 0 116 6 1 3");
  ASSERT_EQ(0, SDK::SetAcl(mixed, file));
  OrvaAclPtr stored;
  ASSERT_EQ(0, ORVAACLGet(file.c_str(), -1, 2, &stored));
  ASSERT_EQ(1u, stored->aces.size());
  EXPECT_EQ(1026u, stored->aces[0].id);
  EXPECT_EQ(1, stored->flags);  // attribute bit 0x40
}

// Parsing "" gives a reset record, and applying it must leave the first ACL in place.
TEST_F(AclInfoTest, EmptyTextAppliesAsNoChange) {
  const std::string file = root.Path("f");
  WriteFile(file, "x");
  const AclInfo first = Parsed("1 0 1 1 1026 8191 6 1 0");
  ASSERT_EQ(0, SDK::SetAcl(first, file));
  ASSERT_EQ(0, SDK::SetAcl(Parsed(""), file));
  AclInfo back;
  ASSERT_EQ(0, SDK::GetAcl(&back, file));
  EXPECT_EQ(first, back);
}

// While the fault is in scope, SetAcl still returns 0; GetAcl also returns 0 and resets a record
// that held one entry, so callers see "no ACL", not an error.
TEST_F(AclInfoTest, WithoutUserAttributesGetAndSetAreNoOps) {
  const std::string file = root.Path("f");
  WriteFile(file, "x");
  ScopedXattrFault fault(ENOTSUP);
  ASSERT_EQ(0, SDK::SetAcl(Parsed("1 0 1 1 1026 8191 6 1 0"), file));
  AclInfo back = Parsed("1 0 1 1 1 1 1 1 0");
  ASSERT_EQ(0, SDK::GetAcl(&back, file));
  EXPECT_EQ(-1, back.version);
  EXPECT_TRUE(back.entries.empty());
}

// A missing path and an EIO fault both give -1. The log lines for the missing path carry the
// platform's error code 7424.
TEST_F(AclInfoTest, OtherPlatformErrorsFail) {
  const std::string missing = root.Path("missing");
  AclInfo back;
  EXPECT_EQ(-1, SDK::GetAcl(&back, missing));
  EXPECT_EQ(-1, SDK::SetAcl(Parsed("1 0 0"), missing));
  {
    // The inner scope ends the fault before the log is read.
    ScopedXattrFault fault(EIO);
    const std::string file = root.Path("f");
    WriteFile(file, "x");
    EXPECT_EQ(-1, SDK::GetAcl(&back, file));
    EXPECT_EQ(-1, SDK::SetAcl(Parsed("1 0 0"), file));
  }
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("ORVAACLGet(" + missing + "): Error code 7424\n"));
  EXPECT_NE(std::string::npos, log.find("ORVAACLSet(" + missing + "): Error code 7424\n"));
}

// The destination has version 1 and the sources have version 2. Both merges refuse, leave dst
// equal to its copy and log a warning naming both versions.
TEST_F(AclInfoTest, MergeVersionMismatchLeavesDestination) {
  AclInfo dst = Parsed("1 0 1 1 5 1 0 1 0");
  const AclInfo before = dst;
  EXPECT_EQ(-1, SDK::MergeAcl(&dst, Parsed("2 0 1 4 7 1 0 1 0")));
  EXPECT_EQ(before, dst);
  EXPECT_EQ(-1, SDK::MergeDomainAcl(&dst, Parsed("2 0 1 8 0 1 0 1 0")));
  EXPECT_EQ(before, dst);
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("acl version mismatch (1, 2), ACL will not be merged\n"));
  EXPECT_NE(std::string::npos, log.find("acl version mismatch (1, 2), domain ACL will not be merged\n"));
}

// Of the three source entries, the type-2 entry is dropped. The other two get inherit 6 but keep
// their level (the deny keeps 2), and the deny sorts first. The reset destination takes version 2
// and attribute 512.
TEST_F(AclInfoTest, MergeIntoResetDestination) {
  AclInfo dst;
  const AclInfo src = Parsed("2 512 3 1 5 100 0 1 0 2 0 200 0 1 0 4 9 300 1 0 2");
  ASSERT_EQ(0, SDK::MergeAcl(&dst, src));
  EXPECT_EQ(2, dst.version);
  EXPECT_EQ(512u, dst.attribute);
  const std::vector<AceInfo> want = {{4, 9, 300, 6, false, 2}, {1, 5, 100, 6, true, 0}};
  EXPECT_EQ(want, dst.entries);
  // A reset source merges nothing.
  ASSERT_EQ(0, SDK::MergeAcl(&dst, AclInfo{}));
  EXPECT_EQ(want, dst.entries);
}

// In dst, 2097153 is above 0x200000 and type 8 counts as a directory account, so both go; {1, 5}
// stays. From src only {4, 3000000} and the type-8 entry come in, because {1, 7} is a local
// account.
TEST_F(AclInfoTest, MergeDomainReplacesDirectoryEntries) {
  AclInfo dst = Parsed("1 0 3 1 5 100 6 1 0 1 2097153 100 6 1 0 8 0 116 6 1 0");
  const AclInfo src = Parsed("1 0 3 1 7 100 6 1 0 4 3000000 200 6 1 0 8 0 1534 0 1 0");
  ASSERT_EQ(0, SDK::MergeDomainAcl(&dst, src));
  const std::vector<AceInfo> want = {
      {1, 5, 100, 6, true, 0}, {4, 3000000, 200, 6, true, 0}, {8, 0, 1534, 0, true, 0}};
  EXPECT_EQ(want, dst.entries);
  // A reset source clears dst completely, version and attribute included.
  ASSERT_EQ(0, SDK::MergeDomainAcl(&dst, AclInfo{}));  // a reset source resets
  EXPECT_EQ(AclInfo{}, dst);
}

// With attribute 0 nothing is added; once bit 0x200 is set, the full-control user entry appears.
TEST_F(AclInfoTest, AddUserEntryNeedsAttributeBit) {
  AclInfo acl = Parsed("1 0 0");
  SDK::AddUserAce(&acl, 1026);
  EXPECT_TRUE(acl.entries.empty());
  acl.attribute = 0x200;
  SDK::AddUserAce(&acl, 1026);
  EXPECT_EQ((std::vector<AceInfo>{{1, 1026, 0x1FFF, 6, true, 0}}), acl.entries);
}

// For example, 0644 owner has read and write, giving 0x5FE; group and others have read only,
// giving 0x74. 0003 with an empty class reads the others bits (write and execute): 0x58A | 0x1 =
// 0x58B.
TEST_F(AclInfoTest, PermissionFromMode) {
  struct Case { uint32_t mode; const char* cls; int32_t perm; };
  const Case cases[] = {
      {0644, "owner", 0x5FE}, {0644, "group", 0x74}, {0644, "others", 0x74}, {0755, "owner", 0x5FF},
      {0755, "group", 0x75},  {0200, "owner", 0x58A}, {0100, "owner", 0x1},  {0, "owner", 0},
      {0003, "", 0x58B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + c.cls);
    EXPECT_EQ(c.perm, SDK::PermissionFromMode(c.mode, c.cls));
  }
}

// A reset record dumps as "empty". Id 4294967295 prints as -1 (signed), perm and inherit print in
// hex, is_allow 0 prints "false", and every line follows the logger's "): " prefix.
TEST_F(AclInfoTest, DumpLines) {
  SDK::DumpAcl(AclInfo{});
  SDK::DumpAcl(Parsed("1 0 1 8 4294967295 8191 6 0 3"));
  const std::string log = Log();
  for (const char* line : {"): Dump ACL:\n", "): \t empty\n", "): \t - type: '8'\n", "): \t - id: '-1'\n",
                           "): \t - perm: '0x1FFF'\n", "): \t - inherit: '0x6'\n", "): \t - is_allow: 'false'\n",
                           "): \t - level: '3'\n", "): \n\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(std::string::npos, log.find(line));
  }
}

}  // namespace
