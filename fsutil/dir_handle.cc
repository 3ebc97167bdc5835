/*
 * Lists a folder through a DirHandle. FSOpenDir opens the path as a directory descriptor and wraps
 * it in a directory stream. FSReadDir then yields one entry per call, taking the type from d_type
 * and, under kDirFetchInfo, the size and modification time from FSGetFileInfo on path + "/" +
 * name. FSCloseDir releases the stream. Opening closes whatever the handle held before, and the
 * destructor closes as well, so a handle can be reopened without keeping an old stream.
 */
#include "fsutil/dir_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fsutil/file_info.h"
#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"

namespace {

constexpr char kComponent[] = "file_op_debug";

// DT_UNKNOWN, which some file systems report for every entry, falls to kFileTypeOther like any
// unlisted value, so a caller that needs the exact kind must query the entry itself.
int TypeFromDirent(unsigned char d_type) {
  switch (d_type) {
    case DT_FIFO: return kFileTypeFifo;
    case DT_CHR:
    case DT_BLK: return kFileTypeDevice;
    case DT_DIR: return kFileTypeFolder;
    case DT_REG: return kFileTypeRegular;
    case DT_LNK: return kFileTypeLink;
    case DT_SOCK: return kFileTypeSocket;
    default: return kFileTypeOther;
  }
}

}  // namespace

DirHandle::~DirHandle() { FSCloseDir(this); }

int FSOpenDir(const ustring& path, int flags, DirHandle* handle) {
  // Closing first means a failed open leaves the handle closed rather than still listing the
  // previous folder.
  FSCloseDir(handle);
  // O_DIRECTORY makes open itself fail with ENOTDIR for a regular file, before fdopendir is
  // reached.
  const int fd = fs_open(path.c_str(), O_RDONLY | O_DIRECTORY);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    // errno is kept across close so the log and the caller see the error of open or fdopendir.
    const int err = errno;
    if (fd >= 0) close(fd);
    errno = err;
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): FSOpenDir: Failed to open directory '%s'. %s\n", path.c_str(),
               strerror(errno));
    return -1;
  }
  handle->m_path = path;
  handle->m_flags = flags;
  handle->m_dir = dir;
  return 0;
}

int FSReadDir(DirHandle* handle, DirEntry* entry) {
  if (handle->m_dir == nullptr) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): FSOpenDir: Failed to read directory '%s'. %s\n",
               handle->m_path.c_str(), strerror(EBADF));
    return -1;
  }
  // readdir returns null both at the end and on an error, so only a cleared errno tells the two
  // apart.
  errno = 0;
  const struct dirent* ent = readdir(handle->m_dir);
  if (ent == nullptr) {
    if (errno == 0) return 0;
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): FSOpenDir: Failed to read directory '%s'. %s\n",
               handle->m_path.c_str(), strerror(errno));
    return -1;
  }
  // The entry is built in a local so `*entry` keeps its old value on every failure.
  DirEntry result;
  result.name = ent->d_name;
  result.type = TypeFromDirent(ent->d_type);
  if (handle->m_flags & kDirFetchInfo) {
    const ustring full = handle->m_path + "/" + result.name;
    FileInfo info;
    if (FSGetFileInfo(full, &info) != 0) {
      TESS_ERROR(kComponent, "[ERROR] file-op(%d): FSOpenDir: Failed to get info for '%s'\n", full.c_str());
      return -1;
    }
    result.mtime = info.mtime;
    result.size = info.size;
  }
  *entry = std::move(result);
  return 1;
}

// m_dir is reset after closedir, so an explicit close followed by the destructor's close does
// nothing the second time.
void FSCloseDir(DirHandle* handle) {
  if (handle->m_dir != nullptr) {
    closedir(handle->m_dir);
    handle->m_dir = nullptr;
  }
}
