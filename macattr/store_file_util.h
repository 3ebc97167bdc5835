// Side-file-aware removal, folder creation, rename and copy of items on a
// share volume. Each operation returns 0 or -1 and also stores a result code
// in `*result`: 0, -1, and -2/-3 where stated. Logged under
// "store_file_util_debug"; changes are announced to the platform's indexer.
#pragma once

#include <sys/types.h>

#include <string>

// Unlinks both side files of `path` (absent ones are fine). *result = 0.
void FSRemoveEA(int* result, const std::string& path);

// Creates `path` with every missing ancestor, from the left; each folder
// created gets owner `uid`/`gid` and, with `notify`, is announced. An existing
// path does nothing. Returns 0 or -1; folders created before a failure stay.
[[nodiscard]] int CreateDirectory(int* result, const std::string& path, uid_t uid, gid_t gid, bool notify);
// The same below `base`: only the part of `path` behind base's length is
// walked, and each folder created is base followed by a prefix of that part.
[[nodiscard]] int CreateDirectory(int* result, const std::string& base, const std::string& path, uid_t uid, gid_t gid,
                                  bool notify);

// Renames `source` onto `destination` and then its side files onto the
// destination's. On failure *result is -3 when a name was too long, else -1;
// the failure is announced and nothing already moved is moved back.
[[nodiscard]] int FSRenameWithEA(int* result, const std::string& source, const std::string& destination, bool notify);

// Copies `source` and its side files onto `destination` and announces it. On
// failure the destination and its side files are removed and *result is -2
// when the destination ran out of space, else -1. A destination that is the
// source itself (or a hard link to it) is left alone with 0.
[[nodiscard]] int FSCopyWithEA(int* result, const std::string& source, const std::string& destination);
