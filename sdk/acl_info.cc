/*
 * Converts ACLs between the platform's form, an in-memory AclInfo and a text form of
 * space-separated numbers: version, attribute and entry count, then type, id, perm, inherit, allow
 * and level for each entry. Entries are re-sorted by AceOrder after every change, and a negative
 * version means no ACL. GetAcl and SetAcl hold the SDK lock while calling the platform and handle
 * only entries set on the path itself; the merge helpers fold a parent's or a domain's entries
 * into another ACL.
 */
#include "sdk/acl_info.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <tuple>

#include "fsutil/logger.h"
#include "platform/orva_acl.h"
#include "platform/platform_error.h"
#include "sdk/reentrant_mutex.h"

namespace SDK {
namespace {

constexpr char kComponent[] = "default_component";

// The same six characters std::isspace accepts in the C locale, without depending on the current
// locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the next number of the text form as a 64-bit value.
bool NextNumber(std::string_view* text, int64_t* out) {
  while (!text->empty() && IsBlank(text->front())) text->remove_prefix(1);
  // std::from_chars takes no leading '+', so one is dropped here first.
  if (!text->empty() && text->front() == '+') text->remove_prefix(1);
  // A value outside the 64-bit range sets an error code and is refused.
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), *out);
  if (ec != std::errc() || end == text->data()) return false;
  text->remove_prefix(static_cast<size_t>(end - text->data()));
  // A number must end at a blank or at the end of the text, so "12x" fails; with " 3 0" the value
  // is 3 and " 0" is left.
  return text->empty() || IsBlank(text->front());
}

// A stable sort keeps entries that compare equal in their existing order.
void SortEntries(AclInfo* acl) { std::stable_sort(acl->entries.begin(), acl->entries.end(), AceOrder); }

bool IsDomainEntry(const AceInfo& e) { return e.type == 8 || e.id > kDomainIdBase; }

// Fills `acl` from the platform ACL: entries set on the path only.
void FromOrvaAcl(const OrvaAcl& orva, AclInfo* acl) {
  acl->version = orva.version;
  acl->entries.clear();
  for (const OrvaAce& a : orva.aces) {
    if (a.level > 0) continue;  // the platform derives inherited entries itself
    acl->entries.push_back({a.type, a.id, a.perm, static_cast<uint32_t>(a.inherit), a.is_allow, a.level});
  }
  SortEntries(acl);
}

// Fills the empty platform ACL `orva` from `acl`. Returns 0 or -1 (logged).
int ToOrvaAcl(const AclInfo& acl, OrvaAcl* orva) {
  orva->version = acl.version;
  // A set 0x40 bit in the attribute gives platform flags 1, anything else 0.
  orva->flags = (acl.attribute & 0x40) ? 1 : 0;
  for (const AceInfo& e : acl.entries) {
    // Entries with a level above 0 are skipped, so every entry handed to the platform has level 0.
    if (e.level > 0) continue;
    std::unique_ptr<OrvaAce> ace = ORVAACLAceAlloc();
    if (!ace) {
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAACLAceAlloc(): Error code %d\n", QLIBCErrGet());
      return -1;
    }
    ace->type = e.type;
    ace->id = e.id;
    ace->perm = e.perm;
    ace->inherit = static_cast<uint16_t>(e.inherit);
    ace->is_allow = e.is_allow;
    ace->level = e.level;
    if (ORVAACLAceAppend(orva, ace.get()) != 0) {
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAACLAceAppend(): Error code  %d\n", QLIBCErrGet());
      return -1;
    }
  }
  return 0;
}

}  // namespace

// Tuples compare field by field, so ties in is_allow are broken by type, then id, perm, inherit
// and level.
bool AceOrder(const AceInfo& a, const AceInfo& b) {
  // Deny entries (is_allow false) first.
  return std::make_tuple(a.is_allow, a.type, a.id, a.perm, a.inherit, a.level) <
         std::make_tuple(b.is_allow, b.type, b.id, b.perm, b.inherit, b.level);
}

// Version -1 is the no-ACL value that every other function here checks for.
void ResetAcl(AclInfo* acl) {
  acl->version = -1;
  acl->attribute = 0;
  acl->entries.clear();
}

int ParseAclText(AclInfo* acl, std::string_view text) {
  // The ACL is reset first, so a caller that gets -1 holds an empty no-ACL value, never a
  // half-parsed one.
  ResetAcl(acl);
  if (std::all_of(text.begin(), text.end(), IsBlank)) return 0;
  int64_t version, attribute, count;
  // Entries go into a separate value that replaces `*acl` only after the whole text is accepted.
  AclInfo parsed;
  if (!NextNumber(&text, &version) || !NextNumber(&text, &attribute) || !NextNumber(&text, &count) || count < 0) {
    return -1;
  }
  parsed.version = static_cast<int32_t>(version);
  const bool no_acl = parsed.version < 0;
  parsed.attribute = static_cast<uint32_t>(attribute);
  // For "1 0 1 1 1000 255 0 1 0" this reads version 1, attribute 0 and one allow entry of type 1,
  // id 1000, perm 255, inherit 0 and level 0.
  for (int64_t i = 0; i < count; ++i) {
    int64_t f[6];
    for (int64_t& v : f) {
      if (!NextNumber(&text, &v)) return -1;  // also a count larger than the entries given
    }
    parsed.entries.push_back({static_cast<int32_t>(f[0]), static_cast<uint32_t>(f[1]), static_cast<int32_t>(f[2]),
                              static_cast<uint32_t>(f[3]), f[4] != 0, static_cast<uint32_t>(f[5])});
  }
  // Numbers left over after `count` entries, such as an extra entry, make the text invalid.
  if (!std::all_of(text.begin(), text.end(), IsBlank)) return -1;
  if (no_acl) return 0;  // a negative version stands for no ACL, whatever follows it
  SortEntries(&parsed);
  *acl = std::move(parsed);
  return 0;
}

std::string FormatAclText(const AclInfo& acl) {
  // No ACL gives an empty string, which ParseAclText reads back as no ACL; version 1 with
  // attribute 0 and no entries gives "1 0 0".
  if (acl.version < 0) return std::string();
  std::ostringstream text;
  text << acl.version << ' ' << acl.attribute << ' ' << acl.entries.size();
  for (const AceInfo& e : acl.entries) {
    text << ' ' << e.type << ' ' << e.id << ' ' << e.perm << ' ' << e.inherit << ' ' << (e.is_allow ? 1 : 0) << ' '
         << e.level;
  }
  return text.str();
}

int GetAcl(AclInfo* acl, const std::string& path) {
  SdkLock lock;
  ResetAcl(acl);
  OrvaAclPtr orva;
  if (ORVAACLGet(path.c_str(), -1, 2, &orva) != 0) {
    // A path without an ACL is no error: 0 comes back with `*acl` still reset.
    if (QLIBCErrGet() == kPlatformErrNoAcl) return 0;
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAACLGet(%s): Error code %d\n", path.c_str(), QLIBCErrGet());
    return -1;
  }
  uint32_t attribute = 0;
  if (QLIBCFileStat(path.c_str(), 0xF, &attribute) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): QLIBCFileStat(%s): Error code %d\n", path.c_str(), QLIBCErrGet());
    return -1;
  }
  // The result is built apart and assigned only once both platform calls have succeeded.
  AclInfo read;
  FromOrvaAcl(*orva, &read);
  read.attribute = attribute;
  *acl = std::move(read);
  return 0;
}

int SetAcl(const AclInfo& acl, const std::string& path) {
  // With no ACL nothing is written and the lock is not taken.
  if (acl.version < 0) return 0;
  SdkLock lock;
  OrvaAclPtr orva = ORVAACLAlloc(0);
  if (!orva) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAACLAlloc(0): Error code %d\n", QLIBCErrGet());
    return -1;
  }
  if (ToOrvaAcl(acl, orva.get()) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): convert to ORVA_ACL failure\n");
    return -1;
  }
  if (ORVAACLSet(path.c_str(), -1, orva.get()) != 0) {
    if (QLIBCErrGet() == kPlatformErrNoAcl) return 0;  // the volume takes no ACL
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): ORVAACLSet(%s): Error code %d\n", path.c_str(), QLIBCErrGet());
    return -1;
  }
  return 0;
}

int MergeAcl(AclInfo* dst, const AclInfo& src) {
  // A source without an ACL leaves `dst` untouched.
  if (src.version < 0) return 0;
  // A destination without an ACL takes the source's version and attribute, so the version check
  // below can then only fail when both had ACLs of different versions.
  if (dst->version < 0) {
    dst->version = src.version;
    dst->attribute = src.attribute;
    dst->entries.clear();
  }
  if (dst->version != src.version) {
    TESS_WARNING(kComponent, "[WARNING] sdk-cpp(%d): acl version mismatch (%d, %d), ACL will not be merged\n",
                 dst->version, src.version);
    return -1;
  }
  // Entries of type 2 are not carried over; each other source entry is appended with inherit set
  // to 6, and the destination's existing entries stay.
  for (const AceInfo& e : src.entries) {
    if (e.type == 2) continue;
    AceInfo inherited = e;
    inherited.inherit = 6;
    dst->entries.push_back(inherited);
  }
  SortEntries(dst);
  return 0;
}

int MergeDomainAcl(AclInfo* dst, const AclInfo& src) {
  // Unlike MergeAcl, a source without an ACL leaves the destination without one too.
  if (src.version < 0) {
    ResetAcl(dst);
    return 0;
  }
  if (dst->version < 0) {
    dst->version = src.version;
    dst->attribute = src.attribute;
    dst->entries.clear();
  }
  if (dst->version != src.version) {
    TESS_WARNING(kComponent,
                 "[WARNING] sdk-cpp(%d): acl version mismatch (%d, %d), domain ACL will not be merged\n",
                 dst->version, src.version);
    return -1;
  }
  // The destination's domain entries are replaced by the source's, unchanged; its other entries
  // stay.
  std::erase_if(dst->entries, IsDomainEntry);
  for (const AceInfo& e : src.entries) {
    if (IsDomainEntry(e)) dst->entries.push_back(e);
  }
  SortEntries(dst);
  return 0;
}

void AddUserAce(AclInfo* acl, uint32_t uid) {
  // Only an ACL whose attribute has bit 0x200 gets the entry: an allow of type 1 for `uid` with
  // kFullControl, inherit 6 and level 0.
  if ((acl->attribute & 0x200) == 0) return;
  acl->entries.push_back({1, uid, kFullControl, 6, true, 0});
  SortEntries(acl);
}

int32_t PermissionFromMode(uint32_t mode, std::string_view mode_class) {
  // These bits belong to the last mode class, which any `mode_class` other than "owner" or "group"
  // selects.
  uint32_t r = 0x4, w = 0x2, x = 0x1;
  if (mode_class == "owner") {
    r = 0x100, w = 0x80, x = 0x40;
  } else if (mode_class == "group") {
    r = 0x20, w = 0x10, x = 0x8;
  }
  const bool can_read = (mode & r) != 0;
  const bool can_write = (mode & w) != 0;
  int32_t perm = 0;
  // Mode 0644 as "owner" has 0x100 and 0x80 set but not 0x40, giving 0x5FE; as any other class it
  // has only 0x4, giving 0x74.
  if (can_read && can_write) {
    perm = 0x5FE;
  } else if (can_read) {
    perm = 0x74;
  } else if (can_write) {
    perm = 0x58A;
  }
  // The execute bit is added alone, so a mode with only execute set gives 1.
  if (mode & x) perm |= 0x1;
  return perm;
}

void DumpAcl(const AclInfo& acl) {
  TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Dump ACL:\n");
  // An empty ACL logs a single "empty" line instead of entries.
  if (acl.entries.empty()) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): \t empty\n");
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): \n\n");
    return;
  }
  for (const AceInfo& e : acl.entries) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): \t - type: '%X'\n", static_cast<unsigned>(e.type));
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): \t - id: '%d'\n", static_cast<int>(e.id));
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): \t - perm: '0x%X'\n", static_cast<unsigned>(e.perm));
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): \t - inherit: '0x%X'\n", e.inherit);
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): \t - is_allow: '%s'\n", e.is_allow ? "true" : "false");
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): \t - level: '%u'\n", e.level);
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): \n\n");
  }
}

}  // namespace SDK
