// Folder listing for the file operations: a handle that owns an open
// directory stream and yields one entry at a time, "." and ".." included.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <ctime>

#include "common/ustring.h"

// Flag of FSOpenDir: fill each entry's modification time and size.
inline constexpr int kDirFetchInfo = 1;

struct DirEntry {
  ustring name;
  int type = 0;    // a FileInfo type code, 0 for any other kind
  time_t mtime = 0;  // only with kDirFetchInfo
  int64_t size = 0;  // only with kDirFetchInfo
};

// An open folder. Owns its directory stream and closes it when destroyed.
class DirHandle {
 public:
  DirHandle() = default;
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;

  const ustring& path() const { return m_path; }
  int flags() const { return m_flags; }
  bool is_open() const { return m_dir != nullptr; }

 private:
  friend int FSOpenDir(const ustring& path, int flags, DirHandle* handle);
  friend int FSReadDir(DirHandle* handle, DirEntry* entry);
  friend void FSCloseDir(DirHandle* handle);

  ustring m_path;
  int m_flags = 0;
  DIR* m_dir = nullptr;
};

// Opens `path` for listing into `*handle` (closing what it held before).
// Returns 0, or -1 after logging.
[[nodiscard]] int FSOpenDir(const ustring& path, int flags, DirHandle* handle);

// The next entry of the folder. Returns 1 with `*entry` filled, 0 at the end,
// -1 after logging when the folder cannot be read or, with kDirFetchInfo,
// the entry cannot be queried.
[[nodiscard]] int FSReadDir(DirHandle* handle, DirEntry* entry);

// Closes the directory stream; the handle may be opened again.
void FSCloseDir(DirHandle* handle);
