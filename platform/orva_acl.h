// The platform's ACL object and its calls. A path's ACL is kept in its
// extended attribute "user.orva.acl" and its attribute word in
// "user.orva.attr"; a file system without user extended attributes (and a
// path that has no ACL) answers kPlatformErrNoAcl (0xD700).
//
// Stored form of "user.orva.acl" (text): a header line
// "orva-acl 1 <version> <flags> <count>" followed by <count> lines
// "<type> <id> <perm> <inherit> <is_allow> <level>", decimal numbers.
// "user.orva.attr" holds the attribute word as a decimal number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One entry of a platform ACL.
struct OrvaAce {
  int32_t type = 0;      // 1 user, 2 owner rights, 4 group, 8 everyone
  uint32_t id = 0;       // uid or gid
  int32_t perm = 0;      // permission mask; 0x1FFF is full control
  uint16_t inherit = 0;  // inheritance flags
  bool is_allow = true;
  uint32_t level = 0;    // 0 set on the path, above 0 inherited
};

struct OrvaAcl {
  int32_t version = 0;
  int32_t flags = 0;  // 1 when the ACL is protected from inheritance (attribute bit 0x40)
  std::vector<OrvaAce> aces;
};

void ORVAACLFree(OrvaAcl* acl);
struct OrvaAclDeleter {
  void operator()(OrvaAcl* acl) const { ORVAACLFree(acl); }
};
using OrvaAclPtr = std::unique_ptr<OrvaAcl, OrvaAclDeleter>;

// An empty ACL with room reserved for `count` entries; null for a negative
// count (kPlatformErrBadParameter).
[[nodiscard]] OrvaAclPtr ORVAACLAlloc(int count);
// A zeroed entry.
[[nodiscard]] std::unique_ptr<OrvaAce> ORVAACLAceAlloc();
// Appends a copy of `ace` to `acl`. 0, or -1 for a null argument.
[[nodiscard]] int ORVAACLAceAppend(OrvaAcl* acl, const OrvaAce* ace);

// Reads the ACL of `path` (`fd` must be -1; `flags` is 2, the whole ACL).
// Returns 0 with `*out` set, or -1: kPlatformErrNoAcl when the file system
// keeps no user attributes or the path has no ACL, kPlatformErrNotFound when
// the path does not exist, kPlatformErrCorrupt for a malformed stored ACL,
// kPlatformErrIo otherwise.
[[nodiscard]] int ORVAACLGet(const char* path, int fd, int flags, OrvaAclPtr* out);

// Stores `acl` as the ACL of `path` (`fd` must be -1). Returns 0, or -1:
// kPlatformErrNoAcl when the file system keeps no user attributes,
// kPlatformErrNotFound, kPlatformErrIo.
[[nodiscard]] int ORVAACLSet(const char* path, int fd, const OrvaAcl* acl);

// 1 when the file system of `path` keeps ACLs, 0 when not, -1 when `path`
// does not exist.
[[nodiscard]] int ORVAACLIsSupport(const char* path);

// The attribute word of `path` in `*attribute` (0 when none was stored or the
// file system keeps no user attributes). `mask` selects the word (0xF, the
// only form in use). Returns 0, or -1 (kPlatformErrNotFound, kPlatformErrIo,
// kPlatformErrCorrupt).
[[nodiscard]] int QLIBCFileStat(const char* path, int mask, uint32_t* attribute);

// Ors `bits` into the attribute word of `path` (the archive-bit call).
// Returns 0, or -1: kPlatformErrNotSupported when the file system keeps no
// user attributes, kPlatformErrNotFound, kPlatformErrIo.
[[nodiscard]] int QLIBCFileArchiveBitSet(const char* path, uint32_t bits);

// The stored text form of an ACL and its parser (exposed for tests and the
// fuzz target). Parse returns 0 or -1 (kPlatformErrCorrupt).
[[nodiscard]] std::string FormatOrvaAcl(const OrvaAcl& acl);
[[nodiscard]] int ParseOrvaAcl(std::string_view text, OrvaAcl* out);
