// The rule order decides the reported reason: Common rules before File and
// Directory ones, the first match wins.
#include "filter/blacklist_check.h"

#include <cstring>

#include "filter/glob_match.h"

namespace filter {
namespace {

// Sizes are compared first, then each byte after FoldAscii on both sides, so "Thumbs.db" equals
// "thumbs.db", as the tests show.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// A linear scan; a set with count 0 matches nothing.
bool MatchesName(const StringSet& set, std::string_view s) {
  for (uint32_t i = 0; i < set.count; ++i) {
    if (EqualFold(set.at(i), s)) return true;
  }
  return false;
}

bool MatchesPrefix(const StringSet& set, std::string_view s) {
  for (uint32_t i = 0; i < set.count; ++i) {
    std::string_view item = set.at(i);
    // The size guard keeps substr in range. For example, item "tmp" against "TMPfile" compares
    // "TMP" with it.
    if (item.size() <= s.size() && EqualFold(item, s.substr(0, item.size()))) return true;
  }
  return false;
}

bool MatchesSuffix(const StringSet& set, std::string_view s) {
  for (uint32_t i = 0; i < set.count; ++i) {
    std::string_view item = set.at(i);
    // The guard also keeps s.size() - item.size() from wrapping. For example, ".PART" against
    // "x.part" compares the last five bytes, ".part".
    if (item.size() <= s.size() && EqualFold(item, s.substr(s.size() - item.size()))) return true;
  }
  return false;
}

bool MatchesGlob(const StringSet& set, std::string_view s) {
  for (uint32_t i = 0; i < set.count; ++i) {
    if (GlobMatch(set.at(i), s)) return true;
  }
  return false;
}

bool HasCharOf(const char* chars, std::string_view s) {
  // A null or empty character list blocks nothing.
  if (chars == nullptr || *chars == '\0') return false;
  for (char c : s) {
    // Bytes are compared exactly, with no case folding. A '\0' byte is skipped because strchr
    // would find the list's terminator and report a match.
    if (c != '\0' && std::strchr(chars, c) != nullptr) return true;
  }
  return false;
}

// An item names a folder: the folder itself and everything below it match.
// Trailing slashes only mark it as a folder ("/a/b/" is "/a/b"); an item of
// slashes alone keeps its literal meaning, so that a stored "/" does not
// start blocking every path.
bool MatchesDirPrefix(const StringSet& set, std::string_view path) {
  for (uint32_t i = 0; i < set.count; ++i) {
    std::string_view item = set.at(i);
    // For example, "/a/b//" is cut to "/a/b". For "/", find_last_not_of returns npos, so the item
    // stays "/".
    const size_t last = item.find_last_not_of('/');
    if (last != std::string_view::npos) item = item.substr(0, last + 1);
    if (item.size() > path.size() || !EqualFold(item, path.substr(0, item.size()))) continue;
    // The match must end at a folder boundary. Item "/a/b" matches "/a/b" and "/a/b/c" (path[4] is
    // '/') but not "/a/bc". Item "/" against "/a" fails, since path[1] is 'a'.
    if (item.size() == path.size() || path[item.size()] == '/') return true;
  }
  return false;
}

// The Common rules on one name. `full_length` is the length of the whole
// name even when `name` is one piece of a longer folder component, so that
// the length limit sees the real name.
int CommonCheck(const FilterConfig& config, std::string_view name, size_t full_length) {
  const FilterCommon& c = config.common;
  // A max_length of 0 disables the limit, and values above UINT32_MAX are ignored. For example,
  // 4294967296 never blocks. The limit is compared with the whole name, not the piece.
  if (c.max_length != 0 && c.max_length <= UINT32_MAX && c.max_length < full_length) return kCommonMaxLength;
  if (HasCharOf(c.black_char, name)) return kCommonChar;
  if (MatchesName(c.black_name, name)) return kCommonName;
  if (MatchesPrefix(c.black_prefix, name)) return kCommonPrefix;
  if (MatchesSuffix(c.black_suffix, name)) return kCommonSuffix;
  return kAllowed;
}

int FolderPieceCheck(const FilterConfig& config, std::string_view piece, size_t full_length) {
  // Common rules run first, so a Common match wins over a Directory match on the same piece.
  if (int rc = CommonCheck(config, piece, full_length); rc != kAllowed) return rc;
  const FilterDirectory& d = config.directory;
  if (HasCharOf(d.black_char, piece)) return kDirChar;
  if (MatchesName(d.black_name, piece)) return kDirName;
  if (MatchesPrefix(d.black_prefix, piece)) return kDirPrefix;
  if (MatchesSuffix(d.black_suffix, piece)) return kDirSuffix;
  return kAllowed;
}

// Folder rules on every non-empty component, a component longer than 511
// bytes in consecutive pieces of at most 511.
int FolderComponentsCheck(const FilterConfig& config, std::string_view path) {
  size_t pos = 0;
  // An empty component, from "//" or a trailing slash, runs the inner loop zero times and so is
  // skipped. pos = end + 1 past the end stops the loop.
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(pos, end - pos);
    // For example, a 515-byte component is examined as bytes [0,511) and [511,515). Both pieces
    // get full_length 515 for the length limit.
    for (size_t at = 0; at < component.size(); at += kMaxPiece) {
      int rc = FolderPieceCheck(config, component.substr(at, kMaxPiece), component.size());
      if (rc != kAllowed) return rc;
    }
    pos = end + 1;
  }
  return kAllowed;
}

}  // namespace

const char* CheckCodeSection(int code) {
  // Only -2 down to -1279 can be section codes. CheckCodeRule then rejects gaps such as -262. The
  // division picks the section: -518 gives 518/256 = 2, "File", and -1029 gives 4, "EA". Slot 0 is
  // never reached, because no rule code lies between -2 and -255.
  if (code >= -1 || code < -1279) return nullptr;
  if (CheckCodeRule(code) == nullptr) return nullptr;
  static constexpr const char* kSections[] = {nullptr, "Common", "File", "Directory", "EA"};
  return kSections[(-code) / 256];
}

const char* CheckCodeRule(int code) {
  switch (code) {
    case kCommonChar: case kFileChar: case kDirChar: return "black_char";
    case kCommonPrefix: case kFilePrefix: case kDirPrefix: return "black_prefix";
    case kCommonSuffix: case kFileSuffix: case kDirSuffix: return "black_suffix";
    case kCommonName: case kFileName: case kDirName: return "black_name";
    case kCommonDirPrefix: return "black_dir_prefix";
    case kCommonMaxLength: return "max_length";
    case kCommonMaxPath: return "max_path";
    case kFileExt: return "black_ext";
    case kFileGlob: return "black_glob";
    case kFileMaxSize: return "max_size";
    case kEAName: return "black_ea_name";
    default: return nullptr;
  }
}

int CheckFilePath(const FilterConfig& config, std::string_view path) {
  // The prefix check comes before the leading-slash check, so a relative path can still match a
  // relative item, such as "a" against "a/b".
  if (MatchesDirPrefix(config.common.black_dir_prefix, path)) return kCommonDirPrefix;
  if (path.empty() || path[0] != '/') return kNotExaminable;
  // rfind always finds a slash because path[0] is '/'. For example, "/a/b/x.tmp" splits into
  // folder "/a/b/" and name "x.tmp", and "/a/" gives an empty name.
  size_t slash = path.rfind('/');
  std::string_view folder = path.substr(0, slash + 1);
  std::string_view name = path.substr(slash + 1);
  if (folder.size() >= kMaxFolderLength || name.size() > kMaxPiece) return kNotExaminable;
  std::string_view ext;
  // A dot at position 0 gives no extension, so ".tmp" has none. A trailing dot gives an empty one,
  // and "x.tar.gz" gives "gz".
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) ext = name.substr(dot + 1);

  if (int rc = CommonCheck(config, name, name.size()); rc != kAllowed) return rc;
  const FilterFile& f = config.file;
  if (HasCharOf(f.black_char, name)) return kFileChar;
  if (MatchesPrefix(f.black_prefix, name)) return kFilePrefix;
  if (MatchesSuffix(f.black_suffix, name)) return kFileSuffix;
  if (MatchesGlob(f.black_glob, name)) return kFileGlob;
  if (MatchesName(f.black_name, name)) return kFileName;
  // When there is no dot, ext is empty and matches only an empty item.
  if (MatchesName(f.black_ext, ext)) return kFileExt;
  // The folder keeps its slashes; FolderComponentsCheck skips the empty components they produce.
  return FolderComponentsCheck(config, folder);
}

int CheckDirPath(const FilterConfig& config, std::string_view path) {
  if (MatchesDirPrefix(config.common.black_dir_prefix, path)) return kCommonDirPrefix;
  // No leading slash is required here. Every component, the last one included, goes through the
  // folder rules.
  if (path.size() >= kMaxFolderLength) return kNotExaminable;
  return FolderComponentsCheck(config, path);
}

int CheckFileSize(const FilterConfig& config, uint64_t size) {
  uint64_t limit = config.file.max_size;
  // A limit of 0 disables the check, and a size equal to the limit is allowed.
  return limit == 0 || size <= limit ? kAllowed : kFileMaxSize;
}

int CheckPathLength(const FilterConfig& config, uint64_t length) {
  uint64_t limit = config.common.max_path;
  return limit == 0 || length <= limit ? kAllowed : kCommonMaxPath;
}

int IsEANameBlacklisted(const FilterConfig& config, std::string_view name) {
  return MatchesName(config.ea.black_ea_name, name) ? kEAName : kAllowed;
}

}  // namespace filter
