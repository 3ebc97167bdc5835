// Evaluation of a FilterConfig: whether a file path, a folder path, a size,
// a path length or an extended-attribute name is excluded, and by which
// rule. Paths are examined as bytes; nothing here allocates.
#pragma once

#include <cstdint>
#include <string_view>

#include "filter/filter_config.h"

namespace filter {

// 0 allows; a blocking code is -(section * 256 + rule).
enum FilterCheckCode : int {
  kAllowed = 0,
  kNotExaminable = -1,  // the path cannot be examined
  kCommonChar = -258,
  kCommonPrefix = -259,
  kCommonSuffix = -260,
  kCommonName = -261,
  kCommonDirPrefix = -264,
  kCommonMaxLength = -265,
  kCommonMaxPath = -266,
  kFileChar = -514,
  kFilePrefix = -515,
  kFileSuffix = -516,
  kFileName = -517,
  kFileExt = -518,
  kFileGlob = -519,
  kFileMaxSize = -523,
  kDirChar = -770,
  kDirPrefix = -771,
  kDirSuffix = -772,
  kDirName = -773,
  kEAName = -1029,
};

constexpr size_t kMaxPiece = 511;            // bytes of a name or of a component piece
constexpr size_t kMaxFolderLength = 4096;    // a folder part or folder path must be shorter

// Section ("Common", "File", "Directory", "EA") and field ("black_ext",
// "max_size", ...) of a blocking code; nullptr for 0, -1 and unknown codes.
const char* CheckCodeSection(int code);
const char* CheckCodeRule(int code);

// File path: whole-path folder prefixes, then the name (Common rules, then
// File rules), then each folder component. 0, a code, or -1 for a path
// without a leading "/", a folder part of 4096 bytes or more, or a name
// longer than 511 bytes.
[[nodiscard]] int CheckFilePath(const FilterConfig& config, std::string_view path);
// Folder path: whole-path folder prefixes, then every component, the
// folder's own name included. 0, a code, or -1 for 4096 bytes or more.
[[nodiscard]] int CheckDirPath(const FilterConfig& config, std::string_view path);
// 0 when max_size is 0 or `size` <= max_size, else -523.
[[nodiscard]] int CheckFileSize(const FilterConfig& config, uint64_t size);
// 0 when max_path is 0 or `length` <= max_path, else -266.
[[nodiscard]] int CheckPathLength(const FilterConfig& config, uint64_t length);
// -1029 when `name` equals an item of black_ea_name ignoring ASCII case, else 0.
[[nodiscard]] int IsEANameBlacklisted(const FilterConfig& config, std::string_view name);

}  // namespace filter
