// The in-memory filter configuration: forbidden characters, names, prefixes,
// suffixes, extensions, globs and limits, grouped by the section of the
// configuration file that sets them.
#pragma once

#include <cstdint>

#include "filter/string_set.h"

namespace filter {

struct FilterVersion {
  int32_t major = 0;
  int32_t minor = 0;
};

// Rules for every file and folder name.
struct FilterCommon {
  char* black_char = nullptr;  // each byte is forbidden; owned, may be none
  StringSet black_name;
  StringSet black_prefix;
  StringSet black_suffix;
  StringSet black_dir_prefix;  // whole-path prefixes at a "/" boundary
  uint64_t max_length = 0;     // 0 means no limit
  uint64_t max_path = 0;       // 0 means no limit
};

struct FilterFile {
  char* black_char = nullptr;
  StringSet black_prefix;
  StringSet black_suffix;
  StringSet black_glob;
  StringSet black_ext;
  StringSet black_name;
  uint64_t max_size = 0;  // 0 means no limit
};

struct FilterDirectory {
  char* black_char = nullptr;
  StringSet black_name;
  StringSet black_prefix;
  StringSet black_suffix;
};

struct FilterEA {
  StringSet black_ea_name;
};

// Constructed initialised; destroyed freed. Not copyable by value: use
// CopyFrom, which can fail.
struct FilterConfig {
  FilterVersion version;
  FilterCommon common;
  FilterFile file;
  FilterDirectory directory;
  FilterEA ea;

  FilterConfig() { Init(); }
  ~FilterConfig() { Free(); }
  FilterConfig(const FilterConfig&) = delete;
  FilterConfig& operator=(const FilterConfig&) = delete;

  // Frees whatever is held, then sets the initial values: versions and
  // limits 0, no strings, empty sets (capacity 4, Directory and EA sets 2).
  void Init();
  // Frees every string and set and zeroes versions and limits; the record
  // then behaves as an empty one (its sets take no items) until Init.
  void Free();
  // Field-by-field private copy of `source`. Returns 0, or -1 when memory
  // runs out (the record may then be partly filled).
  [[nodiscard]] int CopyFrom(const FilterConfig& source);
};

// Field-by-field equality (strings and set items byte for byte, in order).
bool operator==(const FilterConfig& a, const FilterConfig& b);

// Replaces `*field` with a private copy of `value` (nullptr for none).
// Returns 0, or -1 when memory runs out (the field is then unchanged).
[[nodiscard]] int ReplaceString(char** field, const char* value);

}  // namespace filter
