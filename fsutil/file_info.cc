/*
 * Builds FileInfo records from lstat, so a link is described as itself. The path is replaced by
 * its realpath whenever that resolves. A missing path is not an error: it yields a record with
 * exists 0. FSExists and FSUtime wrap access and utimensat, and both of those follow links.
 */
#include "fsutil/file_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"

namespace {

constexpr char kComponent[] = "file_op_debug";

// The type code of `st_mode`, or -1 for a kind this layer does not know.
int TypeFromMode(mode_t mode) {
  if (S_ISREG(mode)) return kFileTypeRegular;
  if (S_ISDIR(mode)) return kFileTypeFolder;
  if (S_ISLNK(mode)) return kFileTypeLink;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return kFileTypeDevice;
  if (S_ISFIFO(mode)) return kFileTypeFifo;
  if (S_ISSOCK(mode)) return kFileTypeSocket;
  return -1;
}

}  // namespace

// uid, gid and mode are left out of the comparison.
bool operator==(const FileInfo& a, const FileInfo& b) {
  return a.exists == b.exists && a.size == b.size && a.mtime == b.mtime && a.type == b.type &&
         a.path == b.path && a.second_name == b.second_name;
}

int FSGetFileInfo(const ustring& path, FileInfo* info) {
  // An empty path is refused before `*info` is read or written.
  if (path.empty()) return -1;
  FileInfo result;
  result.path = path;
  // Only second_name survives from the caller's record; every other field restarts from its
  // default.
  result.second_name = info->second_name;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // Any lstat error other than ENOENT, such as ENOTDIR or EACCES, returns -2 and leaves `*info`
    // as it was.
    if (errno != ENOENT) return -2;
    result.exists = 0;
    result.type = kFileTypeRegular;
    result.mtime = time(nullptr);
    *info = std::move(result);
    return 0;
  }
  const int type = TypeFromMode(st.st_mode);
  if (type < 0) return -2;
  result.exists = 1;
  result.type = type;
  result.mtime = st.st_mtime;
  result.size = st.st_size;
  result.uid = st.st_uid;
  result.gid = st.st_gid;
  result.mode = st.st_mode;
  // realpath follows links, so an existing link's record names its target, while a dangling one
  // keeps the queried path.
  char resolved[PATH_MAX];
  // A path that cannot be resolved (a dangling link, a folder above that
  // cannot be searched) keeps the queried form.
  if (realpath(path.c_str(), resolved) != nullptr) {
    TESS_DEBUG(kComponent, "[DEBUG] file-op(%d):  org path [%s]\n", path.c_str());
    TESS_DEBUG(kComponent, "[DEBUG] file-op(%d):  get full path [%s]\n", resolved);
    result.path = resolved;
  }
  *info = std::move(result);
  return 0;
}

// access follows links, so a dangling link counts as absent here although FSGetFileInfo reports it
// as existing.
bool FSExists(const ustring& path) { return access(path.c_str(), F_OK) == 0; }

int FSUtime(const ustring& path, time_t atime, time_t mtime) {
  // Only whole seconds are set; both nanosecond parts are 0.
  const struct timespec times[2] = {{atime, 0}, {mtime, 0}};
  return fs_utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : -1;
}
