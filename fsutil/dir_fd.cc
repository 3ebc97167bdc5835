/*
 * Keeps folders open as DirFd handles and resolves relative paths beneath them. SplitBeneath
 * rejects "..", absolute paths and null before any call. OpenBeneath then uses openat2 with strict
 * resolve flags, or a component walk with O_NOFOLLOW when tests force it or the kernel lacks
 * openat2. Most operations on names go through OpenParent, which opens the folder above the last
 * component (itself beneath the handle) and works relative to it with the *at calls. RemoveTree
 * recurses on descriptors, so the tree is removed without following a link.
 */
#include "fsutil/dir_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "fsutil/fs_calls.h"

namespace {

// Set by fs_force_walk_resolution and read on every OpenBeneath, so tests can switch resolution
// paths between cases.
std::atomic<bool> g_force_walk{false};
// Cleared once the kernel has answered ENOSYS: it has no openat2.
std::atomic<bool> g_have_openat2{true};

// Together these keep openat2 from climbing above the base or passing through any symbolic or
// magic link.
constexpr uint64_t kResolveStrict = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// Splits `rel` into its components, "." and empty ones dropped. Fails with
// EXDEV for an absolute path or a ".." component: nothing leaves the base.
int SplitBeneath(const char* rel, std::vector<std::string>* parts) {
  if (rel == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (rel[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  parts->clear();
  const std::string path(rel);
  size_t pos = 0;
  // The "<=" takes the text after the last slash as a component. For example, "a//./b" gives "a",
  // "", ".", "b", and only {"a","b"} are kept; "a/" gives a trailing empty part that is dropped.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(pos, slash - pos);
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!part.empty() && part != ".") parts->push_back(part);
    pos = slash + 1;
  }
  return 0;
}

// Joins the first `count` parts with slashes. Zero parts gives ".", so the result always names
// something relative to a folder.
std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// An intermediate component that is a link reports ENOTDIR through
// O_DIRECTORY; name it as the link it is, as openat2 does.
void ReportLinkAsLoop(int dirfd, const std::string& name) {
  // errno is saved because fstatat may overwrite it. Unless the name is a link, the original error
  // is put back.
  const int err = errno;
  struct stat st;
  if (err == ENOTDIR && fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return;
  }
  errno = err;
}

}  // namespace

void fs_force_walk_resolution(bool on) { g_force_walk.store(on); }

int DirFd::Open(const char* path, DirFd* out) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();  // "link/" would follow the link
  const int fd = fs_open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return -1;
  *out = DirFd(fd);
  return 0;
}

int DirFd::OpenParentOf(const std::string& path, DirFd* out, std::string* name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  // For example, "/a/b/" gives last "b" and folder "/a", "/x" gives folder "/", and "x" gives
  // folder ".".
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") {
    errno = EINVAL;
    return -1;
  }
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  // Unlike Open, this adds no O_NOFOLLOW, so links anywhere in the folder path are followed.
  const int fd = fs_open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -1;
  *out = DirFd(fd);
  *name = std::move(last);
  return 0;
}

int DirFd::OpenBeneath(const std::string& rel, int flags, mode_t mode) const {
  std::vector<std::string> parts;
  if (SplitBeneath(rel.c_str(), &parts) != 0) return -1;
  // An empty or "."-only path reopens this folder with the caller's flags.
  if (parts.empty()) return fs_openat(fd(), ".", flags, mode);
  if (!g_force_walk.load() && g_have_openat2.load()) {
    // O_NOFOLLOW refuses a link as the last component; the resolve flags cover every component
    // before it.
    const int fd2 = fs_openat2(fd(), Join(parts, parts.size()).c_str(), flags | O_NOFOLLOW, mode, kResolveStrict);
    // Success or any error other than ENOSYS is final. Only a kernel without the call falls
    // through to the walk, and the cleared flag then skips openat2 for the rest of the process.
    if (fd2 >= 0 || errno != ENOSYS) return fd2;
    g_have_openat2.store(false);
  }
  // The walk: each folder on the way opened from the one before, none a link.
  ScopedFd walked;
  // `walked` owns only the latest intermediate descriptor, and reset closes the one before it.
  // O_PATH is enough because each descriptor only serves as the start of the next openat.
  int at = fd();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = fs_openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (next < 0) {
      ReportLinkAsLoop(at, parts[i]);
      return -1;
    }
    walked.reset(next);
    at = next;
  }
  return fs_openat(at, parts.back().c_str(), flags | O_NOFOLLOW, mode);
}

int DirFd::OpenParent(const char* rel, DirFd* holder, std::string* last) const {
  std::vector<std::string> parts;
  if (SplitBeneath(rel, &parts) != 0) return -1;
  if (parts.empty()) {
    errno = EINVAL;  // the handle's own folder has no name in it
    return -1;
  }
  *last = parts.back();
  // A single component lives directly in this folder, so the handle's own descriptor is returned
  // and `*holder` stays empty.
  if (parts.size() == 1) return fd();
  // The folder above is opened beneath this one under the same rules. The returned descriptor
  // belongs to `*holder` and is valid only while it lives.
  if (OpenDir(Join(parts, parts.size() - 1).c_str(), holder) != 0) return -1;
  return holder->fd();
}

int DirFd::OpenDir(const char* rel, DirFd* out) const {
  const int fd2 = OpenBeneath(rel, O_RDONLY | O_DIRECTORY, 0);
  if (fd2 < 0) return -1;
  *out = DirFd(fd2);
  return 0;
}

int DirFd::OpenFile(const char* rel, int flags, mode_t mode, ScopedFd* out) const {
  const int fd2 = OpenBeneath(rel, flags, mode);
  if (fd2 < 0) return -1;
  out->reset(fd2);
  return 0;
}

int DirFd::CreateFile(const char* rel, mode_t mode, ScopedFd* out) const {
  return OpenFile(rel, O_WRONLY | O_CREAT | O_EXCL, mode, out);
}

int DirFd::CreateUnnamed(mode_t mode, ScopedFd* out) const {
  const int fd = fs_openat(m_fd.get(), ".", O_TMPFILE | O_WRONLY, mode);
  if (fd < 0) return -1;
  out->reset(fd);
  return 0;
}

int DirFd::LinkUnnamed(int fd, const char* name) const {
  // The empty name with AT_EMPTY_PATH links the open file itself.
  if (fs_linkat(fd, "", m_fd.get(), name, AT_EMPTY_PATH) == 0) return 0;
  // Without the capability AT_EMPTY_PATH asks for, the descriptor's path
  // in /proc names the file as well.
  if (errno != ENOENT) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // AT_SYMLINK_FOLLOW makes linkat link the file the /proc entry refers to, not the entry itself.
  return fs_linkat(AT_FDCWD, path.c_str(), m_fd.get(), name, AT_SYMLINK_FOLLOW);
}

int DirFd::MakeDir(const char* rel, mode_t mode) const {
  DirFd holder;
  std::string last;
  const int at = OpenParent(rel, &holder, &last);
  return at < 0 ? -1 : fs_mkdirat(at, last.c_str(), mode);
}

int DirFd::Rename(const char* from, const DirFd& to_dir, const char* to, RenameMode mode) const {
  DirFd from_holder, to_holder;
  std::string from_last, to_last;
  const int from_at = OpenParent(from, &from_holder, &from_last);
  if (from_at < 0) return -1;
  const int to_at = to_dir.OpenParent(to, &to_holder, &to_last);
  if (to_at < 0) return -1;
  const unsigned flags = mode == RenameMode::kNoReplace ? RENAME_NOREPLACE
                         : mode == RenameMode::kExchange ? RENAME_EXCHANGE
                                                         : 0u;
  return fs_renameat2(from_at, from_last.c_str(), to_at, to_last.c_str(), flags);
}

int DirFd::Unlink(const char* rel) const {
  DirFd holder;
  std::string last;
  const int at = OpenParent(rel, &holder, &last);
  return at < 0 ? -1 : fs_unlinkat(at, last.c_str(), 0);
}

int DirFd::RemoveDir(const char* rel) const {
  DirFd holder;
  std::string last;
  const int at = OpenParent(rel, &holder, &last);
  return at < 0 ? -1 : fs_unlinkat(at, last.c_str(), AT_REMOVEDIR);
}

int DirFd::RemoveTree(const char* rel) const {
  DirFd holder;
  std::string last;
  const int at = OpenParent(rel, &holder, &last);
  // A missing parent, like a missing entry, counts as already removed.
  if (at < 0) return errno == ENOENT ? 0 : -1;
  return RemoveEntry(at, last);
}

int DirFd::RemoveEntry(int dirfd, const std::string& name) {
  // O_NOFOLLOW makes a link fail here instead of being opened, so the recursion only descends
  // through real folders held by descriptor.
  const int fd2 = fs_openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd2 < 0) {
    if (errno == ENOENT) return 0;
    if (errno != ENOTDIR && errno != ELOOP) return -1;
    // Not a folder (a link to one included): the entry itself goes.
    if (fs_unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    return 0;
  }
  const DirFd folder(fd2);
  std::vector<std::string> names;
  if (folder.List(&names) != 0) return -1;
  // Depth first: every child is removed before its folder, which must be empty for AT_REMOVEDIR.
  for (const std::string& child : names) {
    if (RemoveEntry(folder.fd(), child) != 0) return -1;
  }
  // ENOENT is accepted because the entry may vanish between the listing and this call.
  if (fs_unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return -1;
  return 0;
}

int DirFd::Stat(const char* rel, struct stat* st) const {
  // An empty `rel` uses fstat on the handle, because OpenParent would refuse it with EINVAL.
  if (rel[0] == '\0') return fstat(fd(), st);
  DirFd holder;
  std::string last;
  const int at = OpenParent(rel, &holder, &last);
  return at < 0 ? -1 : fstatat(at, last.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

int DirFd::List(std::vector<std::string>* names) const {
  // A stream of its own, so that listing never moves a shared offset.
  const int fd2 = fs_openat(fd(), ".", O_RDONLY | O_DIRECTORY);
  if (fd2 < 0) return -1;
  // On success fdopendir takes over fd2 and closedir closes it; on failure fd2 is closed here with
  // errno kept.
  DIR* dir = fdopendir(fd2);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd2);
    errno = err;
    return -1;
  }
  std::vector<std::string> out;
  int err = 0;
  while (true) {
    // readdir returns null both at the end and on error; only errno, cleared first, tells them
    // apart.
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    out.emplace_back(entry->d_name);
  }
  closedir(dir);
  if (err != 0) {
    errno = err;
    return -1;
  }
  *names = std::move(out);
  return 0;
}
