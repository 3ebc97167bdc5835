// Side-file-aware removal, folder creation, rename and copy of items on a
// share volume. Each operation returns 0 or -1 and also stores a result code
// in `*result`: 0, -1, and -2/-3 where stated. Logged under
// "store_file_util_debug"; changes are announced to the platform's indexer.
#pragma once

#include <sys/types.h>

#include <string>

// The result codes stored in `*result` besides 0 and -1.
inline constexpr int kStoreResultNoSpace = -2;      // the destination ran out of space or quota
inline constexpr int kStoreResultNameTooLong = -3;  // a name was too long for the file system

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
// destination's; a side file the source lacks is removed at the destination,
// so that a replaced item's metadata does not stay with the new one. On
// failure *result is kStoreResultNameTooLong when a name was too long, else
// -1; the failure is announced and nothing already moved is moved back.
[[nodiscard]] int FSRenameWithEA(int* result, const std::string& source, const std::string& destination, bool notify);

// Copies `source` and its side files onto `destination` and announces it.
// The copies are written beside their places and put in place together once
// complete, replacing the old item with its side files: side files the source
// lacks are removed at the destination. On failure the destination keeps its
// old item and side files (nothing is touched before the source is open and
// checked), the failure is announced and *result is kStoreResultNoSpace when
// the destination ran out of space, else -1. A destination that is the source
// itself (or a hard link to it) is left alone with 0.
[[nodiscard]] int FSCopyWithEA(int* result, const std::string& source, const std::string& destination);
