// Whether an account may read or write a folder: its owner, group and other
// mode bits, and the platform ACL kept on it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/orva_acl.h"

namespace web {

// ACL permission bits that make up reading and writing (what the mode bits
// r and w stand for in an ACL).
constexpr int32_t kAclReadBits = 0x74;
constexpr int32_t kAclWriteBits = 0x58A;

enum class Access { kRead, kWrite };

struct AccountFacts {
  uid_t uid = 0;
  std::function<bool(gid_t)> in_group;  // primary or listed member
};

struct FolderFacts {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::optional<OrvaAcl> acl;  // absent when the folder has none
};

// True when the folder grants `want`: a matching ACL entry denying any of
// its bits refuses; otherwise the mode bits of the account's class (owner,
// else group, else other) or the allowed bits of the matching ACL entries
// grant it.
[[nodiscard]] bool FolderGrants(const FolderFacts& folder, const AccountFacts& account, Access want);

// Reads owner, mode and ACL of the folder at `path` (links followed: the path
// comes from the package's configuration). 0, or -1 when it is not a
// readable folder.
[[nodiscard]] int ReadFolderFacts(const std::string& path, FolderFacts* out);

}  // namespace web
