#include "fsutil/file_op.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fsutil/logger.h"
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

bool IsNoSpace(int err) { return err == ENOSPC || err == EDQUOT; }

// One level of all-levels creation: an existing folder passes, a missing one
// is created and given the default owner, anything else fails with
// EEXIST (the last level) or ENOTDIR (a level above).
int MakeLevel(const std::string& prefix, bool is_last) {
  struct stat st;
  if (stat(prefix.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    errno = is_last ? EEXIST : ENOTDIR;
    return -1;
  }
  if (mkdir(prefix.c_str(), 0777) != 0) {
    // Another process may have created it since the stat.
    const int err = errno;
    if (err == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    errno = err;
    return -1;
  }
  if (g_default_uid != static_cast<uid_t>(-1) || g_default_gid != static_cast<gid_t>(-1)) {
    const uid_t uid = g_default_uid != static_cast<uid_t>(-1) ? g_default_uid : geteuid();
    const gid_t gid = g_default_gid != static_cast<gid_t>(-1) ? g_default_gid : getegid();
    (void)chown(prefix.c_str(), uid, gid);  // the folder exists; its owner is a courtesy
  }
  return 0;
}

int MakeAllLevels(const std::string& path) {
  size_t pos = path.front() == '/' ? 1 : 0;
  while (true) {
    const size_t slash = path.find('/', pos);
    if (slash == std::string::npos) return MakeLevel(path, true);
    if (slash > 0 && path[slash - 1] != '/') {
      const bool is_last = path.find_first_not_of('/', slash) == std::string::npos;
      if (MakeLevel(path.substr(0, slash), is_last) != 0) return -1;
      if (is_last) return 0;
    }
    pos = slash + 1;
  }
}

// Writes all of `len` bytes, repeating short writes. Returns 0 or -1 (errno set).
int WriteFull(int fd, const char* buf, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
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
  return rmdir(source.c_str()) == 0 ? 0 : -3;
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
    if (MakeAllLevels(path) != 0) return -2;
  } else if (mkdir(path.c_str(), 0777) != 0) {
    return -2;
  }
  (void)chown(path.c_str(), g_default_uid, g_default_gid);  // (-1, -1) changes nothing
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
  if (info.type != kFileTypeFolder) return remove(path.c_str()) == 0 ? 0 : -3;
  {
    DirHandle dir;
    // A folder that cannot be listed cannot be removed either.
    if (FSOpenDir(path, 0, &dir) != 0) return -3;
    DirEntry entry;
    int rc;
    while ((rc = FSReadDir(&dir, &entry)) == 1) {
      if (entry.name == "." || entry.name == "..") continue;
      if (FSRemove(path + "/" + entry.name) != 0) return -3;
    }
    if (rc < 0) return -3;
  }
  return rmdir(path.c_str()) == 0 ? 0 : -3;
}

int FSMove(const ustring& source, const ustring& destination) {
  if (source.empty() || destination.empty()) return -1;
  FileInfo info;
  if (FSGetFileInfo(source, &info) != 0 || !info.exists) return -2;
  if (rename(source.c_str(), destination.c_str()) == 0) return 0;
  if (errno == ENAMETOOLONG) return -100;
  if (errno != EXDEV) return -3;
  switch (info.type) {
    case kFileTypeRegular: return FSCopy(source, destination, true) == 0 ? 0 : -3;
    case kFileTypeFolder: return MoveFolderAcrossDevices(source, destination);
    default: return 0;  // links, devices, FIFOs and sockets stay where they are
  }
}

int FSCopy(const ustring& source, const ustring& destination, bool remove_source) {
  ScopedFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): CopyFile: open(%s): %s (%d)\n", source.c_str(), strerror(errno), errno);
    return -1;
  }
  // Opened without O_TRUNC so that a copy onto the source itself is refused
  // before it could destroy the bytes it is about to read.
  ScopedFd out(open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (out.get() >= 0) {
    struct stat in_st, out_st;
    if (fstat(in.get(), &in_st) != 0 || fstat(out.get(), &out_st) != 0) {
      (void)out.Close();
    } else if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
      (void)out.Close();
      errno = EINVAL;
    } else if (S_ISREG(out_st.st_mode) && ftruncate(out.get(), 0) != 0) {
      (void)out.Close();
    }
  }
  if (out.get() < 0) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): CopyFile: open(%s): %s (%d)\n", destination.c_str(), strerror(errno),
               errno);
    return -1;
  }
  std::unique_ptr<char, FreeDeleter> buf(static_cast<char*>(std::malloc(kCopyBufferSize)));
  if (!buf) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): FSCopy: malloc(%d): %s (%d)\n", static_cast<int>(kCopyBufferSize),
               strerror(errno), errno);
    return -1;
  }
  while (true) {
    const ssize_t n = read(in.get(), buf.get(), kCopyBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      TESS_ERROR(kComponent, "[ERROR] file-op(%d): CopyFile: read: %s (%d)\n", strerror(errno), errno);
      return -1;
    }
    if (n == 0) break;
    if (WriteFull(out.get(), buf.get(), static_cast<size_t>(n)) != 0) {
      const int err = errno;
      TESS_ERROR(kComponent, "[ERROR] file-op(%d): CopyFile: write: %s (%d)\n", strerror(err), err);
      return IsNoSpace(err) ? -2 : -1;
    }
  }
  // The copy must be on disk before the source may go: a space or IO error
  // that shows only at write-back fails the copy here.
  if (fsync(out.get()) != 0 || out.Close() != 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): CopyFile: write: %s (%d)\n", strerror(err), err);
    return IsNoSpace(err) ? -2 : -1;
  }
  if (remove_source) {
    (void)in.Close();
    if (remove(source.c_str()) != 0) return -1;
  }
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
  const int fd = mkstemp(name);
  if (fd < 0) {
    TESS_ERROR(kComponent, "[ERROR] file-op(%d): mkstemp(%s): %s\n", pattern.c_str(), strerror(errno));
    return -1;
  }
  close(fd);
  (void)chmod(name, 0666);  // shared with the package's other processes
  *path = name;
  return 0;
}

int FSCreateTempPath(const ustring& folder, ustring* path) {
  *path = folder + "/" + TmpNameGen::NextName();
  return 0;
}
