/*
 * Parses the shares file into OrvaShare records and answers share queries from them. Each query
 * rereads and reparses the whole file through ORVAShareGet, so nothing is cached and the next call
 * sees any change to the file. The flag getters share Flag, which reads one bool member through a
 * pointer to member. String answers go out through CopyOutString.
 */
#include "platform/shares.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "platform/platform_error.h"

namespace {

// Strips spaces, tabs and carriage returns from both ends, so files with CRLF line ends parse the
// same.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Only these six lower-case spellings are accepted; "Yes" makes the line, and so the whole file,
// malformed.
bool ParseBool(std::string_view v, bool* out) {
  if (v == "yes" || v == "1" || v == "true") {
    *out = true;
  } else if (v == "no" || v == "0" || v == "false") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

bool ParseWord(std::string_view v, uint32_t* out) {
  // Ten characters is the length of both "4294967295" and "0xFFFFFFFF"; longer text fails before
  // any digit is read. "0x" alone is treated as decimal and fails on the "x".
  if (v.empty() || v.size() > 10) return false;
  int base = 10;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  uint64_t n = 0;
  for (char c : v) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit in 64 bits, so "4294967296" fails and the sum cannot wrap.
    if (n > 0xFFFFFFFFu) return false;
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

// Empty items are dropped, so " a, ,b," gives {a, b} and an empty value gives an empty list.
std::vector<std::string> ParseList(std::string_view v) {
  std::vector<std::string> names;
  while (!v.empty()) {
    const size_t comma = v.find(',');
    std::string_view item = Trim(v.substr(0, comma));
    if (!item.empty()) names.emplace_back(item);
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return names;
}

// Matches the key against path, status and the two pointer-to-member tables. An unknown key
// returns false, which makes the whole file corrupt. A repeated list key replaces the earlier list
// in the same section.
bool SetField(OrvaShare* share, std::string_view key, std::string_view value) {
  struct BoolKey { const char* key; bool OrvaShare::*field; };
  static const BoolKey kBools[] = {
      {"encryption", &OrvaShare::is_encryption},       {"mounted", &OrvaShare::is_mounted},
      {"recycle_bin", &OrvaShare::recycle_bin},        {"recycle_bin_admin_only", &OrvaShare::recycle_bin_admin_only},
      {"win_acl", &OrvaShare::win_acl},                {"skip_smb_perm", &OrvaShare::skip_smb_perm},
      {"gluster", &OrvaShare::gluster},
  };
  struct ListKey { const char* key; std::vector<std::string> OrvaShare::*field; };
  static const ListKey kLists[] = {
      {"read_write", &OrvaShare::read_write},
      {"read_only", &OrvaShare::read_only},
      {"no_access", &OrvaShare::no_access},
      {"read_only_registered_by", &OrvaShare::read_only_registered_by},
  };
  if (key == "path") {
    if (value.empty() || value.front() != '/') return false;
    share->path = std::string(value);
    return true;
  }
  if (key == "status") return ParseWord(value, &share->status);
  for (const BoolKey& b : kBools) {
    if (key == b.key) return ParseBool(value, &(share->*b.field));
  }
  for (const ListKey& l : kLists) {
    if (key == l.key) {
      share->*l.field = ParseList(value);
      return true;
    }
  }
  return false;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

int Flag(const OrvaShare* share, bool OrvaShare::*field) {
  if (share == nullptr) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  return share->*field ? 1 : 0;
}

}  // namespace

// Builds into a local vector and assigns *out only after the whole text has parsed, so a failure
// leaves *out untouched.
int ParseSharesConf(std::string_view text, std::vector<OrvaShare>* out) {
  std::vector<OrvaShare> shares;
  auto fail = [] {
    QLIBCErrSet(kPlatformErrCorrupt);
    return -1;
  };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // "[]" is refused by the length check, and "[ ]" by the empty-name check below.
      if (line.back() != ']' || line.size() < 3) return fail();
      std::string name(Trim(line.substr(1, line.size() - 2)));
      if (name.empty()) return fail();
      for (const OrvaShare& s : shares) {
        if (s.name == name) return fail();
      }
      // A new header closes the previous section, which must have set path=; the last section is
      // checked after the loop.
      if (!shares.empty() && shares.back().path.empty()) return fail();
      shares.push_back(OrvaShare{});
      shares.back().name = std::move(name);
      continue;
    }
    const size_t eq = line.find('=');
    // A key=value line before any section header has no share to belong to.
    if (eq == std::string_view::npos || shares.empty()) return fail();
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    // Only one surrounding pair of quotes is removed; inner quotes stay, and a lone '"' is kept as
    // the value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!SetField(&shares.back(), key, value)) return fail();
  }
  if (!shares.empty() && shares.back().path.empty()) return fail();
  *out = std::move(shares);
  return 0;
}

int ORVAShareGet(const std::string& name, std::unique_ptr<OrvaShare>* out) {
  if (name.empty()) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  std::string text;
  if (fs_read_file(PlatformPath("/etc/orva/shares.conf").c_str(), &text) != 0) {
    // No shares file: no shares.
    QLIBCErrSet(errno == ENOENT ? kPlatformErrNotFound : kPlatformErrIo);
    return -1;
  }
  std::vector<OrvaShare> shares;
  if (ParseSharesConf(text, &shares) != 0) return -1;
  // The parser refuses duplicate names, so the first match is the only one.
  for (OrvaShare& s : shares) {
    if (s.name == name) {
      *out = std::make_unique<OrvaShare>(std::move(s));
      return 0;
    }
  }
  QLIBCErrSet(kPlatformErrNotFound);
  return -1;
}

int ORVASharePathGet(const std::string& name, char* buf, size_t size) {
  std::unique_ptr<OrvaShare> share;
  if (ORVAShareGet(name, &share) != 0) return -1;
  return CopyOutString(share->path, buf, size);
}

int ORVAShareBinPathGet(const std::string& share_path, char* buf, size_t size) {
  if (share_path.empty() || share_path.front() != '/') {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  std::string bin = share_path;
  while (bin.size() > 1 && bin.back() == '/') bin.pop_back();
  return CopyOutString(bin + "/#recycle", buf, size);
}

int QLIBShareIsEncryptionGet(const OrvaShare* share) { return Flag(share, &OrvaShare::is_encryption); }

int QLIBShareIsEncryptedGet(const OrvaShare* share) {
  if (share == nullptr) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  // Returns 0 for a share without encryption, whatever mounted= says.
  return share->is_encryption && !share->is_mounted ? 1 : 0;
}

int QLIBShareIsWinShareGet(const OrvaShare* share) { return Flag(share, &OrvaShare::win_acl); }
int QLIBShareIsSkipSmbPermGet(const OrvaShare* share) { return Flag(share, &OrvaShare::skip_smb_perm); }
int QLIBShareRecycleStatusGet(const OrvaShare* share) { return Flag(share, &OrvaShare::recycle_bin); }
int QLIBShareRecycleAdminOnlyStatusGet(const OrvaShare* share) {
  return Flag(share, &OrvaShare::recycle_bin_admin_only);
}
int QLIBIsGlusterShare(const OrvaShare* share) { return Flag(share, &OrvaShare::gluster); }

int QLIBShareUserRightGet(const std::string& user, const OrvaShare* share) {
  if (share == nullptr || user.empty()) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  // no_access is tested first, so a user listed there loses access even when also listed in
  // read_write or read_only. Names are compared exactly, including case.
  if (Contains(share->no_access, user)) return kShareRightNoAccess;
  if (Contains(share->read_write, user)) return kShareRightReadWrite;
  if (Contains(share->read_only, user)) return kShareRightReadOnly;
  return kShareRightNoAccess;
}

int ORVAShareAttrReadOnlyIsRegBy(const std::string& share_name, const std::string& name) {
  std::unique_ptr<OrvaShare> share;
  if (ORVAShareGet(share_name, &share) != 0) return -1;
  return Contains(share->read_only_registered_by, name) ? 1 : 0;
}

int ORVAPathResolve(const std::string& path, char* buf, size_t size) {
  char resolved[PATH_MAX];
  // Any realpath failure is reported as kPlatformErrNotFound; realpath needs a buffer of PATH_MAX
  // bytes.
  if (path.empty() || realpath(path.c_str(), resolved) == nullptr) {
    QLIBCErrSet(path.empty() ? kPlatformErrBadParameter : kPlatformErrNotFound);
    return -1;
  }
  return CopyOutString(resolved, buf, size);
}
