// The package's copy of a file's access-control list: its record, its text
// form (as kept in the version repository), reading and applying the ACL of
// a path through the platform, merging, and permissions from a Unix mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace SDK {

// One entry. Tags of `type`: 1 user (id a uid), 2 owner rights (never merged
// from another ACL), 4 group (id a gid), 8 everyone.
struct AceInfo {
  int32_t type = 0;
  uint32_t id = 0;  // above kDomainIdBase: a directory (domain) account
  int32_t perm = 0;  // 0x1FFF full control
  uint32_t inherit = 0;  // 6: applies to files and folders below
  bool is_allow = true;
  uint32_t level = 0;  // 0 set on this path; above 0 inherited

  bool operator==(const AceInfo&) const = default;
};

struct AclInfo {
  int32_t version = -1;  // -1: no ACL (a reset record)
  uint32_t attribute = 0;  // the path's attribute word (bits 0x40, 0x200 used here)
  std::vector<AceInfo> entries;  // kept in AceOrder

  bool operator==(const AclInfo&) const = default;
};

constexpr uint32_t kDomainIdBase = 0x200000;
constexpr int32_t kFullControl = 0x1FFF;

// True when `a` comes before `b`: deny before allow, then ascending type
// (signed), id, perm (signed), inherit and level.
[[nodiscard]] bool AceOrder(const AceInfo& a, const AceInfo& b);

// Version -1, attribute 0, no entries.
void ResetAcl(AclInfo* acl);

// Resets `acl`, then reads the text form: decimal numbers separated by white
// space: version, attribute, entry count, then per entry type, id (read as a
// 64-bit number, kept in 32 bits), perm, inherit, is_allow (non-zero is
// true), level; the entries are sorted. An empty (or blank) text, and a
// text with a negative version, give a reset record. Returns 0, or -1 for a malformed text (the record is reset).
[[nodiscard]] int ParseAclText(AclInfo* acl, std::string_view text);

// The text form of `acl` (empty for a reset record), which ParseAclText
// reads back to the same record.
[[nodiscard]] std::string FormatAclText(const AclInfo& acl);

// Reads the ACL of `path`: entries set on the path itself, sorted; inherited
// ones are left out. Returns 0 (also when the volume keeps no ACL: the record
// stays reset) or -1 (logged).
[[nodiscard]] int GetAcl(AclInfo* acl, const std::string& path);

// Applies `acl` to `path`: entries of level 0, in order. A reset record
// changes nothing. Returns 0 (also when the volume keeps no ACL) or -1
// (logged).
[[nodiscard]] int SetAcl(const AclInfo& acl, const std::string& path);

// Inherits the parent's ACL `src` into `dst`: every entry of src but those
// of type 2, with inherit 6. A reset dst takes src's version and attribute
// first. Returns 0, or -1 (logged as a warning, dst unchanged) when the
// versions differ.
[[nodiscard]] int MergeAcl(AclInfo* dst, const AclInfo& src);

// Replaces the directory-account entries (type 8 or id above 0x200000) of
// `dst` by those of `src`. A reset src resets dst. Returns 0, or -1 (logged
// as a warning, dst unchanged) when the versions differ.
[[nodiscard]] int MergeDomainAcl(AclInfo* dst, const AclInfo& src);

// When attribute bit 0x200 is set, adds a full-control allow entry for `uid`
// inherited below (type 1, inherit 6, level 0).
void AddUserAce(AclInfo* acl, uint32_t uid);

// The ACL permission for the Unix `mode` bits of `mode_class` ("owner",
// "group", anything else meaning others): read alone 0x74, write alone
// 0x58A, both 0x5FE, neither 0; execute adds 0x1.
[[nodiscard]] int32_t PermissionFromMode(uint32_t mode, std::string_view mode_class);

// Writes the ACL to the log at error level, one line per field.
void DumpAcl(const AclInfo& acl);

}  // namespace SDK
