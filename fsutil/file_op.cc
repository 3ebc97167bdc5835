#include "fsutil/file_op.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fsutil/dir_fd.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_error.h"
#include "fsutil/logger.h"
#include "fsutil/make_dirs.h"
#include "fsutil/scoped_fd.h"
#include "fsutil/tmp_name_gen.h"

namespace {

constexpr char kComponent[] = "file_op_debug";
constexpr size_t kCopyBufferSize = 33554432;  // 32 MiB
constexpr size_t kPathBufferSize = 4096;

uid_t g_default_uid = static_cast<uid_t>(-1);
gid_t g_default_gid = static_cast<gid_t>(-1);

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Gives a folder FSMKDir created the default owner, when one is set (a half
// left at -1 takes the effective uid or gid).
void GiveDefaultOwner(const std::string& folder) {
  if (g_default_uid == static_cast<uid_t>(-1) && g_default_gid == static_cast<gid_t>(-1)) return;
  const uid_t uid = g_default_uid != static_cast<uid_t>(-1) ? g_default_uid : geteuid();
  const gid_t gid = g_default_gid != static_cast<gid_t>(-1) ? g_default_gid : getegid();
  (void)fs_chown(folder.c_str(), uid, gid);  // the folder exists; its owner is a courtesy
}

// The FSCopy result of a failed call: -2 for lack of space, else -1.
int CopyFailure(int err) { return fs_is_no_space(err) ? -2 : -1; }

void LogCopyOpenFailure(const ustring& path, int err) {
  TESS_ERROR(kComponent, "[ERROR] file-op(%d): CopyFile: open(%s): %s (%d)\n", path.c_str(), strerror(err), err);
}

void LogCopyWriteFailure(int err) {
  TESS_ERROR(kComponent, "[ERROR] file-op(%d): CopyFile: write: %s (%d)\n", strerror(err), err);
}

// Rebuilds the folder `source` at `destination` on another device.
int MoveFolderAcrossDevices(const ustring& source, const ustring& destination) {
  if (FSMKDir(destination, true) != 0) return -3;
  DirHandle dir;
  if (FSOpenDir(source, 0, &dir) != 0) return -3;
  DirEntry entry;
  int rc;
  while ((rc = FSReadDir(&dir, &entry)) == 1) {
    if (entry.name == "." || entry.name == "..") continue;
    if (FSMove(source + "/" + entry.name, destination + "/" + entry.name) != 0) return -3;
  }
  if (rc < 0) return -3;
  FSCloseDir(&dir);
  return fs_rmdir(source.c_str()) == 0 ? 0 : -3;
}

}  // namespace

void FSSetDefaultOwner(uid_t uid, gid_t gid) {
  g_default_uid = uid;
  g_default_gid = gid;
}

void FSGetDefaultOwner(uid_t* uid, gid_t* gid) {
  *uid = g_default_uid;
  *gid = g_default_gid;
}

int FSMKDir(const ustring& path, bool all_levels) {
  if (path.empty()) return -1;
  FileInfo info;
  if (FSGetFileInfo(path, &info) != 0) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): FSMKDir: Failed to to file info '%s'\n", path.c_str());
    return -1;
  }
  if (info.exists) {
    if (info.type == kFileTypeFolder) return 0;
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): FSMKDir: Create a folder but local file system is not directory '%s' (%d)\n",
               path.c_str(), info.type);
    return -1;
  }
  if (all_levels) {
    if (fs_make_dirs(path, 0777, GiveDefaultOwner) != 0) return -2;
  } else if (fs_mkdir(path.c_str(), 0777) != 0) {
    return -2;
  }
  (void)fs_chown(path.c_str(), g_default_uid, g_default_gid);  // (-1, -1) changes nothing
  return 0;
}

bool IsParentPath(const ustring& root, const ustring& target) {
  if (root.size() > target.size()) return false;
  // A root that ends in "/" (such as "/" itself) already ends at a boundary.
  const bool at_boundary = root.size() == target.size() || target[root.size()] == '/' ||
                           (!root.empty() && root.back() == '/');
  if (!at_boundary) return false;
  return target.compare(0, root.size(), root) == 0;
}

int FSMKDirFromRoot(const ustring& root, const ustring& target) {
  if (root.size() > target.size()) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): Giving a root '%s' whose length is larger then target's '%s'.\n",
               root.c_str(), target.c_str());
    return -1;
  }
  if (!IsParentPath(root, target)) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): root '%s' is not a parent folder of target '%s'\n", root.c_str(),
               target.c_str());
    return -1;
  }
  size_t pos = root.size();
  while (pos < target.size()) {
    size_t end = target.find('/', pos + 1);
    if (end == std::string::npos) end = target.size();
    pos = end;
    if (target[end - 1] == '/') continue;  // a doubled or trailing "/"
    const ustring level = target.substr(0, end);
    TESS_DEBUG(kComponent, "[DEBUG] file-op(%d): FSMKDirFromRoot: create %s\n", level.c_str());
    if (FSMKDir(level, false) != 0) return -1;
  }
  return 0;
}

int FSRemove(const ustring& path) {
  if (path.empty()) return -1;
  FileInfo info;
  if (FSGetFileInfo(path, &info) != 0) return -1;
  if (!info.exists) return 0;
  // From the folder that holds it on, the removal works on handles: a link
  // swapped in for a folder meanwhile is removed, never followed.
  DirFd parent;
  std::string name;
  if (DirFd::OpenParentOf(path, &parent, &name) != 0) return -3;
  return parent.RemoveTree(name.c_str()) == 0 ? 0 : -3;
}

int FSMove(const ustring& source, const ustring& destination) {
  if (source.empty() || destination.empty()) return -1;
  FileInfo info;
  if (FSGetFileInfo(source, &info) != 0 || !info.exists) return -2;
  if (fs_rename(source.c_str(), destination.c_str()) == 0) return 0;
  if (errno == ENAMETOOLONG) return -100;
  if (errno != EXDEV) return -3;
  switch (info.type) {
    case kFileTypeRegular: return FSCopy(source, destination, true) == 0 ? 0 : -3;
    case kFileTypeFolder: return MoveFolderAcrossDevices(source, destination);
    default: return 0;  // links, devices, FIFOs and sockets stay where they are
  }
}

int FSStageCopy(const ustring& source, const ustring& destination, FileReplacement* staged) {
  // The source is opened and checked before anything at the destination is
  // touched. O_NONBLOCK: opening a FIFO must not wait for a writer.
  ScopedFd in(fs_open(source.c_str(), O_RDONLY | O_NONBLOCK));
  struct stat in_st;
  if (in.is_open() && fstat(in.get(), &in_st) == 0 && !S_ISREG(in_st.st_mode)) {
    (void)in.Close();
    errno = S_ISDIR(in_st.st_mode) ? EISDIR : EINVAL;
  }
  if (!in.is_open()) {
    const int err = errno;
    LogCopyOpenFailure(source, err);
    return CopyFailure(err);
  }
  struct stat out_st;
  if (stat(destination.c_str(), &out_st) == 0) {
    // A copy onto the source itself would replace it by itself; a folder
    // cannot be replaced by a file.
    const bool same = in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
    if (same || S_ISDIR(out_st.st_mode)) {
      LogCopyOpenFailure(destination, same ? EINVAL : EISDIR);
      return -1;
    }
  }
  if (staged->Create(destination, 0666) != 0 || staged->KeepAttributesOfReplaced() != 0) {
    const int err = errno;
    LogCopyOpenFailure(destination, err);
    return CopyFailure(err);
  }
  std::unique_ptr<char, FreeDeleter> buf(static_cast<char*>(std::malloc(kCopyBufferSize)));
  if (!buf) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): FSCopy: malloc(%d): %s (%d)\n", static_cast<int>(kCopyBufferSize),
               strerror(errno), errno);
    return -1;
  }
  while (true) {
    const ssize_t n = fs_read(in.get(), buf.get(), kCopyBufferSize);
    if (n < 0) {
      const int err = errno;
      TESS_ERROR(kComponent, "[ERROR] file-op(%d): CopyFile: read: %s (%d)\n", strerror(err), err);
      return CopyFailure(err);
    }
    if (n == 0) break;
    if (fs_write_full(staged->fd(), buf.get(), static_cast<size_t>(n)) != 0) {
      const int err = errno;
      LogCopyWriteFailure(err);
      return CopyFailure(err);
    }
  }
  return 0;
}

int FSCopy(const ustring& source, const ustring& destination, bool remove_source) {
  FileReplacement staged;
  if (const int rc = FSStageCopy(source, destination, &staged); rc != 0) return rc;
  // The copy must be on disk before the source may go: a space or IO error
  // that shows only at write-back fails the copy here.
  if (staged.Commit(Durability::kSynced) != 0) {
    const int err = errno;
    LogCopyWriteFailure(err);
    return CopyFailure(err);
  }
  if (remove_source && fs_unlink(source.c_str()) != 0) return -1;
  return 0;
}

int FSMktemp(const ustring& folder, ustring* path) {
  char name[kPathBufferSize];
  const int n = std::snprintf(name, sizeof name, "%s/XXXXXX", folder.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): mkstemp(%s): %s\n", name, strerror(ENAMETOOLONG));
    return -1;
  }
  const std::string pattern = name;  // mkstemp changes `name` even when it fails
  ScopedFd fd(fs_mkstemp(name));
  if (!fd.is_open()) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): mkstemp(%s): %s\n", pattern.c_str(), strerror(err));
    errno = err;
    return -1;
  }
  (void)fs_fchmod(fd.get(), 0666);  // shared with the package's other processes
  *path = name;
  return 0;
}

int FSCreateTempPath(const ustring& folder, ustring* path) {
  *path = folder + "/" + TmpNameGen::NextName();
  return 0;
}
