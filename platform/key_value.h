// The platform's key=value file calls, over the package's own reader and
// writer of such files (fsutil/key_value_file.h).
#pragma once

#include <cstddef>
#include <string>

// Reads `key` of the file at `path` into `value` (a buffer of `size` bytes,
// always NUL-terminated on success). Returns 1 when found, 0 when the file has
// no such key (also when the file does not exist), -1 when the file cannot be
// read or the value does not fit the buffer (QLIBCErrGet tells which).
// `value` is left as it was unless 1 is returned.
[[nodiscard]] int QLIBCFileGetKeyValue(const char* path, const char* key, char* value, size_t size);

// The same into a string; `*value` is left as it was unless 1 is returned.
[[nodiscard]] int QLIBCFileGetKeyValue(const std::string& path, const std::string& key, std::string* value);

// Sets `key` to `value` in the file at `path` (written as key="value", the
// file replaced atomically, other keys kept). Returns 0 or -1.
[[nodiscard]] int QLIBCFileSetKeyValue(const char* path, const char* key, const char* value);

// Returns 1 when `key` of the file at `path` equals `expected`, 0 when it
// differs or is missing, -1 when the file cannot be read.
[[nodiscard]] int QLIBCFileCheckKeyValue(const char* path, const char* key, const char* expected);
