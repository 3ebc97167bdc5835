// Folders held open as handles: an O_DIRECTORY|O_NOFOLLOW descriptor and
// operations on names relative to it. A path string is resolved again at every
// call, and whoever owns the folder may change the answer in between; a handle
// keeps meaning the folder that was opened. Relative paths given to a handle
// ("a/b/c") are resolved beneath it without following any symbolic link and
// without leaving it: ".." components and absolute paths fail with EXDEV, a
// link anywhere on the way with ELOOP (or ENOTDIR). All results are 0 or -1
// with errno set, as the system calls give them (fsutil/fs_error.h turns an
// errno into a kind of failure); every call goes through fsutil/fs_calls.h and
// so through the fault seam.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "fsutil/scoped_fd.h"

// How DirFd::Rename treats an existing target: replace it (rename), fail with
// EEXIST (RENAME_NOREPLACE), or swap the two (RENAME_EXCHANGE).
enum class RenameMode { kReplace, kNoReplace, kExchange };

class DirFd {
 public:
  DirFd() = default;
  DirFd(DirFd&&) noexcept = default;
  DirFd& operator=(DirFd&&) noexcept = default;

  // Opens the folder `path` (absolute or relative to the working folder). The
  // folders above it are resolved as usual; the last component must be a
  // folder itself, not a link to one. Counts as kOpenRead.
  [[nodiscard]] static int Open(const char* path, DirFd* out);
  // Opens the folder that holds the last component of `path`, resolving the
  // folders on the way as usual (links among them followed), and puts that
  // component into `*name`. Fails with EINVAL when `path` has no last
  // component ("/", "", or one ending in "." or ".."). Counts as kOpenRead.
  [[nodiscard]] static int OpenParentOf(const std::string& path, DirFd* out, std::string* name);

  int fd() const { return m_fd.get(); }
  bool is_open() const { return m_fd.is_open(); }

  // Opens the folder `rel` beneath this one (an empty `rel` or "." reopens
  // this folder).
  [[nodiscard]] int OpenDir(const char* rel, DirFd* out) const;
  // Opens the item `rel` beneath this one with `flags` (O_RDONLY, O_WRONLY,
  // O_CREAT, ...; O_NOFOLLOW and O_CLOEXEC are added) and `mode` for creation.
  [[nodiscard]] int OpenFile(const char* rel, int flags, mode_t mode, ScopedFd* out) const;
  // Creates the file `rel` for writing; fails with EEXIST when anything,
  // a dangling link included, has that name.
  [[nodiscard]] int CreateFile(const char* rel, mode_t mode, ScopedFd* out) const;
  // Creates a file without a name in this folder (O_TMPFILE), open for
  // writing, that disappears when closed unless LinkUnnamed names it. Fails
  // with EOPNOTSUPP (or EISDIR) where the file system cannot.
  [[nodiscard]] int CreateUnnamed(mode_t mode, ScopedFd* out) const;
  // Gives the file `fd` made by CreateUnnamed the name `name` in this
  // folder; fails with EEXIST when anything has that name.
  [[nodiscard]] int LinkUnnamed(int fd, const char* name) const;
  // Creates the folder `rel`.
  [[nodiscard]] int MakeDir(const char* rel, mode_t mode) const;
  // Renames `from` (beneath this folder) to `to` beneath `to_dir`.
  [[nodiscard]] int Rename(const char* from, const DirFd& to_dir, const char* to, RenameMode mode) const;
  // Removes the non-folder `rel` (a link is removed, never followed).
  [[nodiscard]] int Unlink(const char* rel) const;
  // Removes the empty folder `rel`.
  [[nodiscard]] int RemoveDir(const char* rel) const;
  // Removes `rel` and, when it is a folder, everything in it, working on
  // handles all the way down: no link is followed, and a link swapped in for
  // a folder during the removal is removed as a link. Absent is success.
  [[nodiscard]] int RemoveTree(const char* rel) const;
  // The status of `rel` itself, a link not followed; an empty `rel` gives this
  // folder's. Not a fault point.
  [[nodiscard]] int Stat(const char* rel, struct stat* st) const;
  // The names in this folder, "." and ".." left out, in no set order.
  [[nodiscard]] int List(std::vector<std::string>* names) const;

 private:
  explicit DirFd(int fd) : m_fd(fd) {}
  // Opens `rel` beneath this folder with `flags`; the descriptor or -1.
  int OpenBeneath(const std::string& rel, int flags, mode_t mode) const;
  // Splits `rel` into the folder above its last component, opened into
  // `*holder` when it is not this one, and that component. The descriptor
  // to work relative to, or -1.
  int OpenParent(const char* rel, DirFd* holder, std::string* last) const;
  // Removes the entry `name` of the folder `dirfd` and everything below it.
  static int RemoveEntry(int dirfd, const std::string& name);

  ScopedFd m_fd;
};

// Tests only: makes every resolution beneath a handle walk component by
// component with O_NOFOLLOW, as on kernels without openat2 (false restores
// the use of openat2 where the kernel has it).
void fs_force_walk_resolution(bool on);
