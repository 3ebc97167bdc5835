/*
 * Decides whether an account may read or write a folder. ReadFolderFacts fills FolderFacts from
 * stat and the platform ACL call. FolderGrants then walks the ACL entries that match the account:
 * it refuses when a matching deny entry touches any needed bit, and otherwise grants when the
 * allowed entries together hold every needed bit, or when the mode bits of the account's class do.
 */
#include "web/folder_access.h"

#include <sys/stat.h>

#include "platform/platform_error.h"

namespace web {
namespace {

// Type 1 matches the account's own uid, type 4 a group the account is in, and type 8 every
// account; other types never match.
bool EntryMatches(const OrvaAce& ace, const FolderFacts& folder, const AccountFacts& account) {
  switch (ace.type) {
    case 1:
      return ace.id == account.uid;
    case 2:  // owner rights
      return folder.uid == account.uid;
    case 4:
      return account.in_group && account.in_group(ace.id);
    case 8:
      return true;
    default:
      return false;
  }
}

bool ModeGrants(const FolderFacts& folder, const AccountFacts& account, Access want) {
  const mode_t read = want == Access::kRead ? 1 : 0;
  mode_t bits;
  // Only one class is checked: an owner whose owner bits lack a permission is refused even when
  // the group or other bits have it.
  if (folder.uid == account.uid) {
    bits = (folder.mode >> 6) & 7;
  } else if (account.in_group && account.in_group(folder.gid)) {
    bits = (folder.mode >> 3) & 7;
  } else {
    bits = folder.mode & 7;
  }
  // Reading a folder needs r and x; writing into it needs w and x.
  const mode_t needed = read ? 05 : 03;
  return (bits & needed) == needed;
}

}  // namespace

bool FolderGrants(const FolderFacts& folder, const AccountFacts& account, Access want) {
  const int32_t needed = want == Access::kRead ? kAclReadBits : kAclWriteBits;
  int32_t allowed = 0;
  if (folder.acl) {
    for (const OrvaAce& ace : folder.acl->aces) {
      if (!EntryMatches(ace, folder, account)) continue;
      if (!ace.is_allow && (ace.perm & needed) != 0) return false;
      if (ace.is_allow) allowed |= ace.perm;
    }
  }
  return (allowed & needed) == needed || ModeGrants(folder, account, want);
}

int ReadFolderFacts(const std::string& path, FolderFacts* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  FolderFacts facts;
  facts.uid = st.st_uid;
  facts.gid = st.st_gid;
  facts.mode = st.st_mode & 07777;
  OrvaAclPtr acl;
  if (ORVAACLGet(path.c_str(), -1, 2, &acl) == 0) {
    facts.acl = *acl;
  } else if (QLIBCErrGet() != kPlatformErrNoAcl) {
    return -1;  // a damaged ACL must not read as "no ACL"
  }
  *out = std::move(facts);
  return 0;
}

}  // namespace web
