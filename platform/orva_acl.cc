/*
 * Keeps a path's ACL and attribute word as text in two user extended attributes, and offers the
 * platform's allocate, append, get, set and support calls over them. FormatOrvaAcl and
 * ParseOrvaAcl convert between OrvaAcl and the stored text. ORVAACLGet and ORVAACLSet move that
 * text through xattr_get and xattr_set and translate errno into platform error codes.
 * QLIBCFileStat reads the attribute word as a decimal number. QLIBCFileArchiveBitSet reads the
 * word through it, ors in the new bits and writes the result back.
 */
#include "platform/orva_acl.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <sstream>

#include "platform/platform_error.h"
#include "platform/xattr.h"

namespace {

constexpr char kAclAttr[] = "user.orva.acl";
constexpr char kAttrWordAttr[] = "user.orva.attr";
constexpr char kMagic[] = "orva-acl";
// Upper bound on the header's entry count, checked before any entry is read, so a header claiming
// 99999 entries is refused at once.
constexpr size_t kMaxAces = 4096;

int FailWith(int code) {
  QLIBCErrSet(code);
  return -1;
}

int CodeFromErrno(int err) {
  // ENOTSUP is a file system without user attributes and ENODATA a path with no ACL stored; both
  // become kPlatformErrNoAcl.
  if (err == ENOTSUP || err == ENODATA) return kPlatformErrNoAcl;
  if (err == ENOENT || err == ENOTDIR) return kPlatformErrNotFound;
  return kPlatformErrIo;
}

// Reads one decimal number (optionally negative) after white space.
template <typename T>
bool ReadNumber(std::string_view* text, T* out) {
  size_t i = 0;
  while (i < text->size() && ((*text)[i] == ' ' || (*text)[i] == '\t' || (*text)[i] == '\n')) ++i;
  text->remove_prefix(i);
  // from_chars takes its range from T: "70000" fails for a uint16_t and "-5" for an unsigned
  // field, while "-5" parses into the int32_t perm.
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), *out);
  if (ec != std::errc() || end == text->data()) return false;
  text->remove_prefix(static_cast<size_t>(end - text->data()));
  return true;
}

bool PathExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

}  // namespace

void ORVAACLFree(OrvaAcl* acl) { delete acl; }

OrvaAclPtr ORVAACLAlloc(int count) {
  if (count < 0) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return nullptr;
  }
  OrvaAclPtr acl(new OrvaAcl);
  // reserve only sets capacity; the ACL starts with zero entries.
  acl->aces.reserve(static_cast<size_t>(count));
  return acl;
}

std::unique_ptr<OrvaAce> ORVAACLAceAlloc() { return std::make_unique<OrvaAce>(); }

int ORVAACLAceAppend(OrvaAcl* acl, const OrvaAce* ace) {
  if (acl == nullptr || ace == nullptr) return FailWith(kPlatformErrBadParameter);
  acl->aces.push_back(*ace);
  return 0;
}

std::string FormatOrvaAcl(const OrvaAcl& acl) {
  std::ostringstream text;
  // The literal 1 is the format number that ParseOrvaAcl requires; version follows it. The sample
  // ACL's header reads "orva-acl 1 1 1 3".
  text << kMagic << " 1 " << acl.version << ' ' << acl.flags << ' ' << acl.aces.size() << '\n';
  for (const OrvaAce& a : acl.aces) {
    // is_allow is written as 0 or 1, which are the only values the parser accepts back.
    text << a.type << ' ' << a.id << ' ' << a.perm << ' ' << a.inherit << ' ' << (a.is_allow ? 1 : 0) << ' '
         << a.level << '\n';
  }
  return text.str();
}

int ParseOrvaAcl(std::string_view text, OrvaAcl* out) {
  // sizeof kMagic - 1 leaves out the terminating NUL, so exactly the eight characters "orva-acl"
  // are compared.
  if (text.substr(0, sizeof kMagic - 1) != kMagic) return FailWith(kPlatformErrCorrupt);
  text.remove_prefix(sizeof kMagic - 1);
  int format = 0;
  OrvaAcl acl;
  size_t count = 0;
  // The count is read into a size_t, so a negative count fails to parse. Exactly that many
  // six-number entries must then follow.
  if (!ReadNumber(&text, &format) || format != 1 || !ReadNumber(&text, &acl.version) ||
      !ReadNumber(&text, &acl.flags) || !ReadNumber(&text, &count) || count > kMaxAces) {
    return FailWith(kPlatformErrCorrupt);
  }
  for (size_t i = 0; i < count; ++i) {
    OrvaAce a;
    int allow = 0;
    if (!ReadNumber(&text, &a.type) || !ReadNumber(&text, &a.id) || !ReadNumber(&text, &a.perm) ||
        !ReadNumber(&text, &a.inherit) || !ReadNumber(&text, &allow) || (allow != 0 && allow != 1) ||
        !ReadNumber(&text, &a.level)) {
      return FailWith(kPlatformErrCorrupt);
    }
    a.is_allow = allow == 1;
    acl.aces.push_back(a);
  }
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  if (!text.empty()) return FailWith(kPlatformErrCorrupt);
  *out = std::move(acl);
  return 0;
}

int ORVAACLGet(const char* path, int fd, int flags, OrvaAclPtr* out) {
  // Only path-based access is handled: any fd other than -1 is refused.
  if (path == nullptr || fd != -1 || out == nullptr) return FailWith(kPlatformErrBadParameter);
  (void)flags;  // the whole ACL is always read
  std::string stored;
  if (xattr_get(path, kAclAttr, &stored) != 0) {
    const int err = errno;
    // ENODATA also comes for a path that is gone on some file systems.
    if (err == ENODATA && !PathExists(path)) return FailWith(kPlatformErrNotFound);
    return FailWith(CodeFromErrno(err));
  }
  OrvaAclPtr acl(new OrvaAcl);
  // On a parse failure ParseOrvaAcl has already set kPlatformErrCorrupt, and `*out` is left
  // unchanged.
  if (ParseOrvaAcl(stored, acl.get()) != 0) return -1;
  *out = std::move(acl);
  return 0;
}

int ORVAACLSet(const char* path, int fd, const OrvaAcl* acl) {
  if (path == nullptr || fd != -1 || acl == nullptr) return FailWith(kPlatformErrBadParameter);
  if (xattr_set(path, kAclAttr, FormatOrvaAcl(*acl)) != 0) {
    const int err = errno;
    // When setting, ENODATA cannot mean a missing ACL, so it is reported as an I/O error rather
    // than kPlatformErrNoAcl.
    return FailWith(err == ENODATA ? kPlatformErrIo : CodeFromErrno(err));
  }
  return 0;
}

int ORVAACLIsSupport(const char* path) {
  if (path == nullptr || !PathExists(path)) return FailWith(kPlatformErrNotFound);
  std::string ignored;
  if (xattr_get(path, kAclAttr, &ignored) == 0) return 1;
  // Any failure other than ENOTSUP, including ENODATA for a path with no ACL yet, is taken to mean
  // that the file system keeps ACLs.
  return errno == ENOTSUP ? 0 : 1;
}

int QLIBCFileStat(const char* path, int mask, uint32_t* attribute) {
  (void)mask;  // only the attribute word is kept
  if (path == nullptr || attribute == nullptr) return FailWith(kPlatformErrBadParameter);
  if (!PathExists(path)) return FailWith(kPlatformErrNotFound);
  std::string stored;
  if (xattr_get(path, kAttrWordAttr, &stored) != 0) {
    // A missing word, or a file system without user attributes, reads as 0, so
    // QLIBCFileArchiveBitSet can start from zero.
    if (errno == ENODATA || errno == ENOTSUP) {
      *attribute = 0;
      return 0;
    }
    return FailWith(kPlatformErrIo);
  }
  uint32_t word = 0;
  std::string_view text = stored;
  // The attribute must hold a single number: leading white space is skipped, but anything after
  // the digits makes it corrupt.
  if (!ReadNumber(&text, &word) || !text.empty()) return FailWith(kPlatformErrCorrupt);
  *attribute = word;
  return 0;
}

int QLIBCFileArchiveBitSet(const char* path, uint32_t bits) {
  uint32_t word = 0;
  if (QLIBCFileStat(path, 0xF, &word) != 0) return -1;
  // Example: a stored word of 0x204 ored with 0x040 is written back as "580", the decimal form of
  // 0x244.
  if (xattr_set(path, kAttrWordAttr, std::to_string(word | bits)) != 0) {
    // ENOTSUP maps to kPlatformErrNotSupported here, unlike the ACL calls, which answer
    // kPlatformErrNoAcl for it.
    return FailWith(errno == ENOTSUP ? kPlatformErrNotSupported : CodeFromErrno(errno));
  }
  return 0;
}
