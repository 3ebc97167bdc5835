/*
 * Tests the blacklist checks by parsing small configuration texts with the real parser and
 * checking the code that each path, size, length or extended-attribute name gets. Path cases go
 * through RunPathCases, which gives the same path to both CheckFilePath and CheckDirPath, so every
 * case states both answers. Further tests pin down rule order, extension parsing, folder prefix
 * boundaries, length limits, paths that cannot be examined, long components checked in pieces,
 * bytewise characters and the mapping from codes to names.
 */
#include "filter/blacklist_check.h"

#include <gtest/gtest.h>

#include <string>

#include "filter/filter_edit.h"
#include "filter/filter_parser.h"

namespace filter {
namespace {

// A record read from configuration text, so the cases read like files.
class Config {
 public:
  // A parse failure is reported with the error name and line through EXPECT_EQ. It does not stop
  // the test; the case then runs on whatever the record holds.
  explicit Config(const std::string& text) {
    FilterParseOutcome outcome;
    int rc = ParseFilterText(text, vesk_filter_schema, m_config, {nullptr, nullptr}, &outcome);
    EXPECT_EQ(kParsed, rc) << FilterParseErrorName(outcome.error) << " at line " << outcome.line;
  }
  const FilterConfig& get() const { return m_config; }

 private:
  FilterConfig m_config;
};

// Both codes are needed because a path can be blocked as a file yet allowed as a folder. File
// rules never reach CheckDirPath, and Directory rules never see a file's own name.
struct PathCase {
  const char* name;
  std::string config;
  std::string path;
  int file_code;  // CheckFilePath
  int dir_code;   // CheckDirPath
};

// Each case parses its own record, so rules from one case never leak into the next.
void RunPathCases(const std::vector<PathCase>& cases) {
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Config config(c.config);
    EXPECT_EQ(c.file_code, CheckFilePath(config.get(), c.path));
    EXPECT_EQ(c.dir_code, CheckDirPath(config.get(), c.path));
  }
}

TEST(BlacklistCheckTest, EmptyConfigurationAllowsEverything) {
  FilterConfig config;
  // "//a//b//" has only empty components between its slashes, and "/" gives an empty file name.
  // Neither trips anything when every set is empty.
  const char* paths[] = {"/", "/a", "/a/b/c.txt", "//a//b//", "/.DS_Store", "/x.tmp"};
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(kAllowed, CheckFilePath(config, p));
    EXPECT_EQ(kAllowed, CheckDirPath(config, p));
  }
  EXPECT_EQ(kAllowed, CheckFileSize(config, UINT64_MAX));
  EXPECT_EQ(kAllowed, CheckPathLength(config, UINT64_MAX));
  EXPECT_EQ(kAllowed, IsEANameBlacklisted(config, "user.x"));
}

// File rules leave CheckDirPath at kAllowed. Common and Directory rules block in both because they
// also run on folder components. "/v/f" shows that the last component is a folder only to
// CheckDirPath.
TEST(BlacklistCheckTest, EachRuleHasItsCode) {
  RunPathCases({
      {"Common black_char", "[Common]\nblack_char = \":\"\n", "/a/b:c", kCommonChar, kCommonChar},
      {"Common black_name", "[Common]\nblack_name = \".DS_Store\"\n", "/a/.DS_STORE", kCommonName, kCommonName},
      {"Common black_name in folder", "[Common]\nblack_name = \".DS_Store\"\n", "/a/.ds_store/b", kCommonName,
       kCommonName},
      {"Common black_prefix", "[Common]\nblack_prefix = \"~$\"\n", "/a/~$doc", kCommonPrefix, kCommonPrefix},
      {"Common black_suffix", "[Common]\nblack_suffix = \".PART\"\n", "/a/x.part", kCommonSuffix, kCommonSuffix},
      {"Common max_length", "[Common]\nmax_length = 4\n", "/abc/defgh", kCommonMaxLength, kCommonMaxLength},
      {"File black_char", "[File]\nblack_char = \"?\"\n", "/a/b?", kFileChar, kAllowed},
      {"File black_prefix", "[File]\nblack_prefix = \"tmp\"\n", "/a/TMPfile", kFilePrefix, kAllowed},
      {"File black_suffix", "[File]\nblack_suffix = \"~\"\n", "/a/doc~", kFileSuffix, kAllowed},
      {"File black_glob", "[File]\nblack_glob = \"~*.tmp\"\n", "/a/~Doc.TMP", kFileGlob, kAllowed},
      {"File black_name", "[File]\nblack_name = \"thumbs.db\"\n", "/a/Thumbs.db", kFileName, kAllowed},
      {"File black_ext", "[File]\nblack_ext = \"TMP\"\n", "/a/b/x.tmp", kFileExt, kAllowed},
      {"Directory black_char", "[Directory]\nblack_char = \"!\"\n", "/a!/b", kDirChar, kDirChar},
      {"Directory black_name", "[Directory]\nblack_name = \"#recycle\"\n", "/v/#Recycle/f", kDirName, kDirName},
      {"Directory black_prefix", "[Directory]\nblack_prefix = \"@\"\n", "/v/@eaDir/f", kDirPrefix, kDirPrefix},
      {"Directory black_suffix", "[Directory]\nblack_suffix = \".app\"\n", "/v/X.APP/f", kDirSuffix, kDirSuffix},
      {"Directory rules skip the file name", "[Directory]\nblack_name = \"f\"\n", "/v/f", kAllowed, kDirName},
      {"folder prefix", "[Common]\nblack_dir_prefix = \"/a/b\"\n", "/a/b/c", kCommonDirPrefix, kCommonDirPrefix},
  });
}

// Each case sets two rules that both match and expects the one checked earlier. For example,
// "/d/f.t" is kFileExt as a file, because the name is checked before folders. It is kDirName as a
// folder, because "d" comes first and "f.t" meets no Directory rule.
TEST(BlacklistCheckTest, RulesApplyInOrder) {
  RunPathCases({
      {"Common char before File name", "[Common]\nblack_char = \"x\"\n[File]\nblack_name = \"x\"\n", "/x",
       kCommonChar, kCommonChar},
      {"length before char", "[Common]\nmax_length = 2\nblack_char = \"x\"\n", "/xxx", kCommonMaxLength,
       kCommonMaxLength},
      {"Common name before prefix", "[Common]\nblack_prefix = \"a\"\nblack_name = \"ab\"\n", "/ab", kCommonName,
       kCommonName},
      {"Common prefix before suffix", "[Common]\nblack_suffix = \"b\"\nblack_prefix = \"a\"\n", "/ab",
       kCommonPrefix, kCommonPrefix},
      {"File glob before File name", "[File]\nblack_name = \"a.txt\"\nblack_glob = \"*\"\n", "/a.txt", kFileGlob,
       kAllowed},
      {"File name before ext", "[File]\nblack_ext = \"txt\"\nblack_name = \"a.txt\"\n", "/a.txt", kFileName,
       kAllowed},
      {"name rules before folder rules", "[Directory]\nblack_name = \"d\"\n[File]\nblack_ext = \"t\"\n", "/d/f.t",
       kFileExt, kDirName},
      {"folder components in path order", "[Directory]\nblack_name = \"y\"\nblack_char = \"!\"\n", "/y/x!/f",
       kDirName, kDirName},
      {"folder prefix before everything", "[Common]\nblack_char = \"a\"\nblack_dir_prefix = \"/a\"\n", "/a/b",
       kCommonDirPrefix, kCommonDirPrefix},
      {"Directory char before name", "[Directory]\nblack_name = \"a!\"\nblack_char = \"!\"\n", "/a!/f", kDirChar,
       kDirChar},
  });
}

// The extension is whatever follows the last dot, unless that dot starts the name. The comparison
// ignores case, so "TMP" blocks ".tmp".
TEST(BlacklistCheckTest, Extensions) {
  const std::string conf = "[File]\nblack_ext = \"TMP\", \"gz\"\n";
  RunPathCases({
      {"plain", conf, "/a/b/x.tmp", kFileExt, kAllowed},
      {"leading dot is no extension", conf, "/a/b/.tmp", kAllowed, kAllowed},
      {"last dot counts", conf, "/a/x.tar.gz", kFileExt, kAllowed},
      {"only the last dot", conf, "/a/x.tmp.txt", kAllowed, kAllowed},
      {"trailing dot", conf, "/a/x.", kAllowed, kAllowed},
      {"no dot", conf, "/a/tmp", kAllowed, kAllowed},
      {"folder dot is not the name's", conf, "/a.tmp/x", kAllowed, kAllowed},
      {"longer extension", conf, "/a/x.tmpx", kAllowed, kAllowed},
  });
}

// Matching ignores case but must end at a slash, so "/a/bc" passes and the parent "/a" is not
// covered.
TEST(BlacklistCheckTest, FolderPrefixesEndAtASlash) {
  const std::string conf = "[Common]\nblack_dir_prefix = \"/a/b\"\n";
  RunPathCases({
      {"equal", conf, "/a/b", kCommonDirPrefix, kCommonDirPrefix},
      {"below", conf, "/a/b/c", kCommonDirPrefix, kCommonDirPrefix},
      {"ignoring case", conf, "/A/B/c", kCommonDirPrefix, kCommonDirPrefix},
      {"longer name", conf, "/a/bc", kAllowed, kAllowed},
      {"parent", conf, "/a", kAllowed, kAllowed},
      {"relative path matches too", "[Common]\nblack_dir_prefix = \"a\"\n", "a/b", kCommonDirPrefix,
       kCommonDirPrefix},
  });
}

// Trailing slashes on an item are trimmed, but an item of slashes alone stays "/". That item then
// matches only the path "/".
TEST(BlacklistCheckTest, FolderPrefixEndingInASlashIsTheFolder) {
  const std::string slash = "[Common]\nblack_dir_prefix = \"/a/b/\"\n";
  const std::string root = "[Common]\nblack_dir_prefix = \"/\"\n";
  RunPathCases({
      {"below", slash, "/a/b/c", kCommonDirPrefix, kCommonDirPrefix},
      {"deeper", slash, "/a/b/c/d", kCommonDirPrefix, kCommonDirPrefix},
      {"the folder", slash, "/a/b", kCommonDirPrefix, kCommonDirPrefix},
      {"the folder with its slash", slash, "/a/b/", kCommonDirPrefix, kCommonDirPrefix},
      {"longer name", slash, "/a/bc", kAllowed, kAllowed},
      {"parent", slash, "/a", kAllowed, kAllowed},
      {"two slashes", "[Common]\nblack_dir_prefix = \"/a/b//\"\n", "/a/b/c", kCommonDirPrefix,
       kCommonDirPrefix},
      {"root alone blocks no file", root, "/a/b", kAllowed, kAllowed},
      {"root alone blocks no folder", root, "/a", kAllowed, kAllowed},
      {"root alone matches itself", root, "/", kCommonDirPrefix, kCommonDirPrefix},
  });
}

// With max_length = 4, "defgh" and "abcde" have 5 bytes and are blocked, while names of exactly 4
// bytes pass.
TEST(BlacklistCheckTest, LengthLimits) {
  const std::string four = "[Common]\nmax_length = 4\n";
  RunPathCases({
      {"name of 5", four, "/abc/defgh", kCommonMaxLength, kCommonMaxLength},
      {"folder component of 5", four, "/abcde/x", kCommonMaxLength, kCommonMaxLength},
      {"exactly 4", four, "/abcd/efgh", kAllowed, kAllowed},
      {"limit past 32 bits never blocks", "[Common]\nmax_length = 4294967296\n", "/" + std::string(500, 'a'),
       kAllowed, kAllowed},
      {"limit of 32 bits", "[Common]\nmax_length = 4294967295\n", "/abc", kAllowed, kAllowed},
      {"negative limit never blocks", "[Common]\nmax_length = -1\n", "/abc", kAllowed, kAllowed},
  });
  // max_path is checked on a bare number: 10 equals the limit and passes, while 11 is blocked.
  Config path("[Common]\nmax_path = 10\n");
  EXPECT_EQ(kAllowed, CheckPathLength(path.get(), 10));
  EXPECT_EQ(kCommonMaxPath, CheckPathLength(path.get(), 11));
}

// The limit is inclusive: 100 passes and 101 is blocked. A max_size of 0 lets even UINT64_MAX
// through.
TEST(BlacklistCheckTest, SizeLimit) {
  Config hundred("[File]\nmax_size = 100\n");
  Config none("[File]\nmax_size = 0\n");
  struct Case { const Config* config; uint64_t size; int code; };
  const Case cases[] = {
      {&hundred, 0, kAllowed}, {&hundred, 100, kAllowed}, {&hundred, 101, kFileMaxSize},
      {&hundred, UINT64_MAX, kFileMaxSize}, {&none, UINT64_MAX, kAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(c.code, CheckFileSize(c.config->get(), c.size));
  }
}

TEST(BlacklistCheckTest, PathsThatCannotBeExamined) {
  FilterConfig empty;
  // "/" plus 4093 bytes plus "/" gives 4095 bytes, one below kMaxFolderLength.
  const std::string folder4095 = "/" + std::string(4093, 'd') + "/";  // 4095 bytes with both slashes
  struct Case { const char* name; std::string path; int file_code; int dir_code; };
  // Worked sizes: folder4095 + "f" is 4096 bytes as a folder path and so not examinable. "/x" +
  // folder4095 makes a 4097-byte folder part. "/" + 4094 bytes is a 4094-byte file name, over 511.
  // A relative or empty path is rejected only by CheckFilePath.
  const Case cases[] = {
      {"relative", "a/b.txt", kNotExaminable, kAllowed},
      {"empty", "", kNotExaminable, kAllowed},
      {"folder part of 4095", folder4095 + "f", kAllowed, kNotExaminable},
      {"folder part of 4096", "/x" + folder4095 + "f", kNotExaminable, kNotExaminable},
      {"folder of 4095", std::string(1, '/') + std::string(4094, 'd'), kNotExaminable, kAllowed},
      {"folder of 4096", std::string(1, '/') + std::string(4095, 'd'), kNotExaminable, kNotExaminable},
      {"name of 511", "/a/" + std::string(511, 'n'), kAllowed, kAllowed},
      {"name of 512", "/a/" + std::string(512, 'n'), kNotExaminable, kAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.file_code, CheckFilePath(empty, c.path));
    EXPECT_EQ(c.dir_code, CheckDirPath(empty, c.path));
  }
}

// Folder components longer than 511 bytes are examined in pieces; the
// length limit still sees the whole component.
TEST(BlacklistCheckTest, LongComponentsAreExaminedInPieces) {
  // long_component is 515 bytes, examined as 511 'a' bytes and then "tail". So "tail" matches the
  // second piece as a whole name, and "ta" as its prefix.
  const std::string long_component = std::string(511, 'a') + "tail";
  RunPathCases({
      {"name matches the second piece", "[Common]\nblack_name = \"tail\"\n", "/" + long_component + "/f",
       kCommonName, kCommonName},
      {"prefix matches the second piece", "[Directory]\nblack_prefix = \"ta\"\n", "/" + long_component + "/f",
       kDirPrefix, kDirPrefix},
      {"limit above a piece", "[Common]\nmax_length = 600\n", "/" + std::string(700, 'a') + "/f",
       kCommonMaxLength, kCommonMaxLength},
      {"limit not passed", "[Common]\nmax_length = 700\n", "/" + std::string(700, 'a') + "/f", kAllowed,
       kAllowed},
  });
}

// black_char compares raw bytes with no folding. "X" does not block "x", and a single byte that
// leads a two-byte sequence is found inside the name.
TEST(BlacklistCheckTest, CharactersAreCaseSensitiveAndBytewise) {
  RunPathCases({
      {"upper-case char", "[Common]\nblack_char = \"X\"\n", "/ax", kAllowed, kAllowed},
      {"byte of a UTF-8 character", "[Common]\nblack_char = \"\\xc3\"\n", "/caf\xc3\xa9", kCommonChar,
       kCommonChar},
  });
}

// "*" also matches the empty name of "/a/". Common black_name and File black_prefix are checked
// before the glob, so "keep" and "pre" get those codes. CheckDirPath never applies File rules.
TEST(BlacklistCheckTest, SingleStarGlobBlocksEveryFileNameThatPassesEarlierRules) {
  Config config("[Common]\nblack_name = \"keep\"\n[File]\nblack_glob = \"*\"\nblack_prefix = \"p\"\n");
  EXPECT_EQ(kFileGlob, CheckFilePath(config.get(), "/a/anything"));
  EXPECT_EQ(kFileGlob, CheckFilePath(config.get(), "/a/"));
  EXPECT_EQ(kCommonName, CheckFilePath(config.get(), "/a/keep"));
  EXPECT_EQ(kFilePrefix, CheckFilePath(config.get(), "/a/pre"));
  EXPECT_EQ(kAllowed, CheckDirPath(config.get(), "/a/anything"));
}

// Case is ignored but the lengths must be equal, so a name one byte short does not match.
TEST(BlacklistCheckTest, ExtendedAttributeNamesIgnoreCase) {
  Config config("[EA]\nblack_ea_name = \"com.apple.Quarantine\"\n");
  EXPECT_EQ(kEAName, IsEANameBlacklisted(config.get(), "COM.APPLE.QUARANTINE"));
  EXPECT_EQ(kAllowed, IsEANameBlacklisted(config.get(), "com.apple.quarantin"));
}

// Pins each code's numeric value together with the section and rule names it maps to.
TEST(BlacklistCheckTest, EveryCodeNamesItsSectionAndRule) {
  struct Case { int code; int value; const char* section; const char* rule; };
  const Case cases[] = {
      {kCommonChar, -258, "Common", "black_char"},       {kCommonPrefix, -259, "Common", "black_prefix"},
      {kCommonSuffix, -260, "Common", "black_suffix"},   {kCommonName, -261, "Common", "black_name"},
      {kCommonDirPrefix, -264, "Common", "black_dir_prefix"}, {kCommonMaxLength, -265, "Common", "max_length"},
      {kCommonMaxPath, -266, "Common", "max_path"},      {kFileChar, -514, "File", "black_char"},
      {kFilePrefix, -515, "File", "black_prefix"},       {kFileSuffix, -516, "File", "black_suffix"},
      {kFileName, -517, "File", "black_name"},           {kFileExt, -518, "File", "black_ext"},
      {kFileGlob, -519, "File", "black_glob"},           {kFileMaxSize, -523, "File", "max_size"},
      {kDirChar, -770, "Directory", "black_char"},       {kDirPrefix, -771, "Directory", "black_prefix"},
      {kDirSuffix, -772, "Directory", "black_suffix"},   {kDirName, -773, "Directory", "black_name"},
      {kEAName, -1029, "EA", "black_ea_name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.value, c.code);
    EXPECT_STREQ(c.section, CheckCodeSection(c.code));
    EXPECT_STREQ(c.rule, CheckCodeRule(c.code));
  }
  // These codes sit in gaps between rule codes (-257, -262, -520, -1028, -1030), beyond the last
  // section (-2000), above zero (5), or are 0 and -1. Both lookups must return nullptr for all of
  // them.
  for (int code : {0, -1, -257, -262, -520, -1028, -1030, -2000, 5}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(nullptr, CheckCodeSection(code));
    EXPECT_EQ(nullptr, CheckCodeRule(code));
  }
}

}  // namespace
}  // namespace filter
