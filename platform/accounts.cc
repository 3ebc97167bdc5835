/*
 * Answers account and group lookups by reading the passwd, group and shadow files under
 * PlatformPath on every call, with nothing cached between calls. ScanColonFile reads a whole file,
 * splits each usable line on colons and hands the fields to a visitor lambda, which parses them
 * and stops the scan at the first match. FindUser and FindGroup wrap that scan with a match
 * predicate, and TakeFound turns its outcome into the 0 or -1 plus error-code convention. The
 * public calls differ in their predicate and in what they copy out of the found record; the admin
 * checks fetch the user first, then the administrators group.
 */
#include "platform/accounts.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <functional>
#include <optional>

#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "platform/platform_error.h"

namespace {

// Empty fields are kept, and there is always one more field than separators: "a::b" gives {"a",
// "", "b"}, and "x:" gives {"x", ""}.
std::vector<std::string> SplitFields(const std::string& line, char sep) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find(sep, start);
    fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// Only plain decimal digits are accepted, with no sign or blanks. The ten-digit cap keeps v within
// uint64_t, and the final check refuses values such as 4294967296, which have ten digits but do
// not fit 32 bits.
std::optional<uint32_t> ParseId(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Calls `visit` with the fields of each well-formed line of the file until it
// returns true. Returns 1 when a visit returned true, 0 at the end, -1 when
// the file cannot be opened. Malformed lines (too few fields) are skipped.
int ScanColonFile(const char* fixed_path, size_t min_fields,
                  const std::function<bool(const std::vector<std::string>&)>& visit) {
  std::string text;
  // Any read failure, including a missing file, reports kPlatformErrIo, so callers can tell it
  // apart from a lookup that found nothing.
  if (fs_read_file(PlatformPath(fixed_path).c_str(), &text) != 0) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Dropping a trailing CR makes CRLF files parse the same way. Blank and '#' lines are skipped
    // before splitting.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = SplitFields(line, ':');
    // Lines with fewer fields than the caller needs, or with an empty name, are skipped, so
    // visitors can read fields up to min_fields - 1 without a bounds check.
    if (fields.size() < min_fields || fields[0].empty()) continue;
    if (visit(fields)) return 1;
  }
  return 0;
}

// The end of a scan for one record: -1 when the scan failed (`rc` < 0) or
// found nothing (the code is then kPlatformErrNotFound); otherwise moves the
// record into `*out` and returns 0.
template <typename Record>
int TakeFound(int rc, std::optional<Record>* found, std::unique_ptr<Record>* out) {
  // On a failed scan, the error code set by ScanColonFile is left in place.
  if (rc < 0) return -1;
  if (!*found) {
    QLIBCErrSet(kPlatformErrNotFound);
    return -1;
  }
  *out = std::make_unique<Record>(std::move(**found));
  return 0;
}

int FindUser(const std::function<bool(const OrvaUser&)>& match, std::unique_ptr<OrvaUser>* out) {
  std::optional<OrvaUser> found;
  // A line whose uid or gid does not parse is passed over and the scan goes on, so that account is
  // reported as not found rather than as an error. The first matching line in file order wins.
  const int rc = ScanColonFile("/etc/passwd", 7, [&](const std::vector<std::string>& f) {
    const auto uid = ParseId(f[2]);
    const auto gid = ParseId(f[3]);
    if (!uid || !gid) return false;
    OrvaUser user{f[0], *uid, *gid, f[4], f[5], f[6]};
    if (!match(user)) return false;
    found = std::move(user);
    return true;
  });
  return TakeFound(rc, &found, out);
}

int FindGroup(const std::function<bool(const std::string&, gid_t)>& match, std::unique_ptr<OrvaGroup>* out) {
  std::optional<OrvaGroup> found;
  const int rc = ScanColonFile("/etc/group", 4, [&](const std::vector<std::string>& f) {
    const auto gid = ParseId(f[2]);
    if (!gid || !match(f[0], *gid)) return false;
    OrvaGroup group{f[0], *gid, {}};
    // Empty entries from stray commas are dropped: "alice,,root" yields two members.
    if (!f[3].empty()) {
      for (std::string& m : SplitFields(f[3], ',')) {
        if (!m.empty()) group.members.push_back(std::move(m));
      }
    }
    found = std::move(group);
    return true;
  });
  return TakeFound(rc, &found, out);
}

int IsAdmin(const OrvaUser& user) {
  std::unique_ptr<OrvaGroup> admins;
  // The group is looked up by name on each call, so a change to the group file is seen at once.
  if (ORVAGroupGet(kAdministratorsGroup, &admins) != 0) {
    // No administrators group: nobody is a member.
    return QLIBCErrGet() == kPlatformErrNotFound ? 0 : -1;
  }
  // Having the group as primary group counts as membership, just as being listed does; this is how
  // bob, with gid 101, is an administrator in the tests.
  if (user.gid == admins->gid) return 1;
  for (const std::string& m : admins->members) {
    if (m == user.name) return 1;
  }
  return 0;
}

}  // namespace

int ORVAUserGet(const std::string& name, std::unique_ptr<OrvaUser>* out) {
  if (name.empty()) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  return FindUser([&](const OrvaUser& u) { return u.name == name; }, out);
}

int ORVAUserGetByUID(uid_t uid, std::unique_ptr<OrvaUser>* out) {
  return FindUser([&](const OrvaUser& u) { return u.uid == uid; }, out);
}

int ORVAUserCheckExpired(const std::string& name) {
  std::unique_ptr<OrvaUser> user;
  if (ORVAUserGet(name, &user) != 0) return -1;
  // An account store without a shadow file has no expiry days.
  if (access(PlatformPath("/etc/shadow").c_str(), F_OK) != 0 && errno == ENOENT) return 0;
  std::optional<long> expire_day;
  // Eight fields are needed so that f[7], the expiry day in days since the Unix epoch, can be
  // read. An empty or non-numeric value leaves expire_day unset and counts as no expiry, and so
  // does a missing line for the account.
  const int rc = ScanColonFile("/etc/shadow", 8, [&](const std::vector<std::string>& f) {
    if (f[0] != name) return false;
    if (const auto day = ParseId(f[7])) expire_day = static_cast<long>(*day);
    return true;
  });
  if (rc < 0) return -1;
  if (!expire_day) return 0;
  // This counts whole UTC days since the epoch, the same unit as the shadow field. An account is
  // expired from the start of its expiry day, so an expiry day equal to today already returns 1.
  const long today = static_cast<long>(std::time(nullptr) / 86400);
  return today >= *expire_day ? 1 : 0;
}

int ORVAUserPasswordHashGet(const std::string& name, std::string* hash) {
  if (name.empty()) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  std::optional<std::string> found;
  // Two fields are enough because only the hash is read; the first line with the name wins.
  const int rc = ScanColonFile("/etc/shadow", 2, [&](const std::vector<std::string>& f) {
    if (f[0] != name) return false;
    found = f[1];
    return true;
  });
  if (rc < 0) return -1;
  if (!found) {
    QLIBCErrSet(kPlatformErrNotFound);
    return -1;
  }
  *hash = std::move(*found);
  return 0;
}

int ORVAGroupGet(const std::string& name, std::unique_ptr<OrvaGroup>* out) {
  return FindGroup([&](const std::string& n, gid_t) { return n == name; }, out);
}

int ORVAGroupGetByGID(gid_t gid, std::unique_ptr<OrvaGroup>* out) {
  return FindGroup([&](const std::string&, gid_t g) { return g == gid; }, out);
}

int QLIBGroupIsAdminGroupMem(const std::string& name) {
  std::unique_ptr<OrvaUser> user;
  if (ORVAUserGet(name, &user) != 0) return -1;
  return IsAdmin(*user);
}

int QLIBGroupIsAdminGroupMemByUid(uid_t uid) {
  std::unique_ptr<OrvaUser> user;
  if (ORVAUserGetByUID(uid, &user) != 0) return -1;
  return IsAdmin(*user);
}

int ORVAServiceHomePathGet(const std::string& user, char* buf, size_t size) {
  std::unique_ptr<OrvaUser> record;
  if (ORVAUserGet(user, &record) != 0) return -1;
  return CopyOutString(record->home, buf, size);
}

int QLIBUserRealNameGet(const std::string& user, char* buf, size_t size) {
  std::unique_ptr<OrvaUser> record;
  if (ORVAUserGet(user, &record) != 0) return -1;
  // When there is no comma, find returns npos and substr keeps the whole gecos. "Alice
  // Liddell,room 1" gives "Alice Liddell".
  std::string full = record->gecos.substr(0, record->gecos.find(','));
  return CopyOutString(full.empty() ? record->name : full, buf, size);
}

int ORVAUserLoginNameConvert(const std::string& login, char* buf, size_t size) {
  if (login.empty()) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  // This check runs before the scan, so a domain-qualified name never reaches the passwd file.
  if (login.find('\\') != std::string::npos || login.find('@') != std::string::npos) {
    QLIBCErrSet(kPlatformErrNotSupported);
    return -1;
  }
  std::unique_ptr<OrvaUser> record;
  // The match ignores case, but the name is returned as stored in passwd. When several names
  // differ only in case, the earliest line wins.
  const int rc = FindUser([&](const OrvaUser& u) { return strcasecmp(u.name.c_str(), login.c_str()) == 0; },
                          &record);
  if (rc != 0) return -1;
  return CopyOutString(record->name, buf, size);
}
