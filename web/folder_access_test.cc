/*
 * Table test of FolderGrants for one account, uid 1001 in groups 100 and 200, against folders that
 * differ in owner, group, mode and ACL entries; each case gives the expected read and write
 * answers.
 */
#include "web/folder_access.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using web::Access;

OrvaAce Entry(int32_t type, uint32_t id, int32_t perm, bool allow) {
  OrvaAce ace;
  ace.type = type;
  ace.id = id;
  ace.perm = perm;
  ace.is_allow = allow;
  return ace;
}

TEST(FolderAccessTest, ModeBitsOfTheAccountsClassAndAclEntriesDecide) {
  // The account: uid 1001, member of groups 100 and 200.
  web::AccountFacts account;
  account.uid = 1001;
  const std::set<gid_t> groups = {100, 200};
  account.in_group = [&](gid_t gid) { return groups.count(gid) != 0; };

  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::vector<OrvaAce> acl;  // empty: no ACL
    bool read, write;
  };
  // Mode 0600 shows that x is needed, and 0007 that only the owner's class counts. 0x5FE and
  // 0x1FFF hold every bit of both kAclReadBits and kAclWriteBits, while 0x04 holds only some read
  // bits, so that case falls back to mode bits that give the other class nothing.
  const Case cases[] = {
      {"owner rwx", 1001, 0, 0700, {}, true, true},
      {"owner r-x", 1001, 0, 0500, {}, true, false},
      {"owner without x", 1001, 0, 0600, {}, false, false},
      {"owner class wins over other", 1001, 0, 0007, {}, false, false},
      {"group r-x", 0, 100, 0750, {}, true, false},
      {"group rwx", 0, 200, 0770, {}, true, true},
      {"other group", 0, 300, 0770, {}, false, false},
      {"other r-x", 0, 300, 0755, {}, true, false},
      {"nothing", 0, 300, 0700, {}, false, false},
      {"acl user read", 0, 300, 0700, {Entry(1, 1001, 0x74, true)}, true, false},
      {"acl user full", 0, 300, 0700, {Entry(1, 1001, 0x1FFF, true)}, true, true},
      {"acl other user", 0, 300, 0700, {Entry(1, 1002, 0x1FFF, true)}, false, false},
      {"acl group", 0, 300, 0700, {Entry(4, 200, 0x5FE, true)}, true, true},
      {"acl foreign group", 0, 300, 0700, {Entry(4, 300, 0x5FE, true)}, false, false},
      {"acl everyone read", 0, 300, 0700, {Entry(8, 0, 0x74, true)}, true, false},
      {"acl owner rights", 1001, 300, 0000, {Entry(2, 0, 0x1FFF, true)}, true, true},
      {"acl partial read bits", 0, 300, 0700, {Entry(8, 0, 0x04, true)}, false, false},
      {"acl bits add up", 0, 300, 0700, {Entry(1, 1001, 0x74, true), Entry(4, 100, 0x58A, true)}, true, true},
      {"acl deny beats mode", 0, 300, 0777, {Entry(1, 1001, 0x58A, false)}, true, false},
      {"acl deny beats allow", 0, 300, 0700, {Entry(8, 0, 0x1FFF, true), Entry(4, 100, 0x74, false)}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web::FolderFacts folder;
    folder.uid = c.uid;
    folder.gid = c.gid;
    folder.mode = c.mode;
    // Only cases with entries get an ACL, so an empty list exercises the folder without an ACL.
    if (!c.acl.empty()) folder.acl = OrvaAcl{1, 0, c.acl};
    // Both accesses are checked because a deny entry refuses only the access whose bits it
    // touches: in the last case read is refused while the allow-all entry still grants write.
    EXPECT_EQ(c.read, web::FolderGrants(folder, account, Access::kRead));
    EXPECT_EQ(c.write, web::FolderGrants(folder, account, Access::kWrite));
  }
}

}  // namespace
