// The file-information record of the file operations: what lstat says about
// one path, with the path resolved to its absolute form when possible.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/ustring.h"

// Item types of FileInfo and of directory entries.
inline constexpr int kFileTypeOther = 0;  // directory entries only
inline constexpr int kFileTypeRegular = 1;
inline constexpr int kFileTypeFolder = 2;
inline constexpr int kFileTypeLink = 3;
inline constexpr int kFileTypeDevice = 5;  // character or block device
inline constexpr int kFileTypeFifo = 6;
inline constexpr int kFileTypeSocket = 7;

struct FileInfo {
  ustring path;         // the queried path, or its realpath for an existing item
  ustring second_name;  // never filled by FSGetFileInfo; part of equality
  int32_t type = kFileTypeRegular;
  time_t mtime = 0;  // st_mtime; the time of the query for a missing item
  int64_t size = 0;
  uint8_t exists = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;

  // Equal when exists, size, modification time, type, path and second name
  // are; owner and mode do not take part.
  friend bool operator==(const FileInfo& a, const FileInfo& b);
};

// Fills `*info` from lstat of `path`. A missing item succeeds with exists 0,
// type 1, the current time and zero size, owner and mode. Returns 0, -1 for
// an empty path, -2 when the query fails; `*info` is unchanged on failure.
[[nodiscard]] int FSGetFileInfo(const ustring& path, FileInfo* info);

// True when `path` exists (access with F_OK).
[[nodiscard]] bool FSExists(const ustring& path);

// Sets the access and modification times of `path` (following links).
// Returns 0 or -1.
[[nodiscard]] int FSUtime(const ustring& path, time_t atime, time_t mtime);
