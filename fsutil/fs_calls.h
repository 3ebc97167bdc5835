// The file layer's system calls: the only place in the package that calls the
// kernel's file calls. Each wrapper behaves as the call it is named after
// (same arguments, result, and errno on failure), retries EINTR, opens every
// descriptor close-on-exec, and first asks the fault seam (fsutil/fs_fault.h)
// whether to fail instead. The kind each call counts as is given per group.
// Turn an errno into a kind of failure with fs_error_from_errno
// (fsutil/fs_error.h); folders opened as handles live in fsutil/dir_fd.h.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Opening. Counts as kCreate when `flags` ask for write access or creation
// (O_WRONLY, O_RDWR, O_CREAT, O_TRUNC), else as kOpenRead.
[[nodiscard]] int fs_open(const char* path, int flags, mode_t mode = 0);
[[nodiscard]] int fs_openat(int dirfd, const char* path, int flags, mode_t mode = 0);
// openat2 with the RESOLVE_* bits `resolve`; ENOSYS where the kernel lacks it.
[[nodiscard]] int fs_openat2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve);
// mkstemp: creates and opens a fresh file from the "XXXXXX" template in place
// (mode 0600). kCreate.
[[nodiscard]] int fs_mkstemp(char* tmpl);

// Reading and writing. kRead, kWrite.
[[nodiscard]] ssize_t fs_read(int fd, void* buf, size_t len);
[[nodiscard]] ssize_t fs_pread(int fd, void* buf, size_t len, off_t offset);
[[nodiscard]] ssize_t fs_write(int fd, const void* buf, size_t len);
[[nodiscard]] ssize_t fs_pwrite(int fd, const void* buf, size_t len, off_t offset);
// writev: one write gathered from `count` buffers. kWrite.
[[nodiscard]] ssize_t fs_writev(int fd, const struct iovec* iov, int count);
// Reads until `len` bytes or the end of the file. The count read, or -1.
[[nodiscard]] ssize_t fs_read_full(int fd, void* buf, size_t len);
// Writes all of `len` bytes, repeating short writes. 0 or -1.
[[nodiscard]] int fs_write_full(int fd, const void* buf, size_t len);
// Reads the whole file at `path` into `*out`. 0, or -1 with errno set and
// `*out` unchanged.
[[nodiscard]] int fs_read_file(const char* path, std::string* out);
// ftruncate: counts as kWrite, the file's content changes.
[[nodiscard]] int fs_ftruncate(int fd, off_t length);
// kFallocate, kCopyRange. With `mode` 0, a file system without fallocate
// gets posix_fallocate's reservation by writing.
[[nodiscard]] int fs_fallocate(int fd, int mode, off_t offset, off_t len);
[[nodiscard]] ssize_t fs_copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len);

// Making data durable. kSync.
[[nodiscard]] int fs_fsync(int fd);
[[nodiscard]] int fs_fdatasync(int fd);
[[nodiscard]] int fs_syncfs(int fd);

// Names. kRename, kMkdir, kUnlink.
[[nodiscard]] int fs_rename(const char* from, const char* to);
// renameat2 with RENAME_NOREPLACE or RENAME_EXCHANGE in `flags` (0: rename).
[[nodiscard]] int fs_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
// linkat; counts as kRename: it gives a file a name.
[[nodiscard]] int fs_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
[[nodiscard]] int fs_mkdir(const char* path, mode_t mode);
[[nodiscard]] int fs_mkdirat(int dirfd, const char* name, mode_t mode);
[[nodiscard]] int fs_unlink(const char* path);
[[nodiscard]] int fs_rmdir(const char* path);
// unlinkat: AT_REMOVEDIR in `flags` removes an empty folder.
[[nodiscard]] int fs_unlinkat(int dirfd, const char* name, int flags);
// remove(3): unlink, or rmdir when the path is a folder. Counts once.
[[nodiscard]] int fs_remove(const char* path);

// Owner, mode and times. kOwnerModeTimes. The path forms follow a symbolic
// link (lchown does not); prefer the descriptor forms on what we opened.
[[nodiscard]] int fs_fchown(int fd, uid_t uid, gid_t gid);
[[nodiscard]] int fs_chown(const char* path, uid_t uid, gid_t gid);
[[nodiscard]] int fs_lchown(const char* path, uid_t uid, gid_t gid);
[[nodiscard]] int fs_fchmod(int fd, mode_t mode);
[[nodiscard]] int fs_chmod(const char* path, mode_t mode);
[[nodiscard]] int fs_futimens(int fd, const struct timespec times[2]);
[[nodiscard]] int fs_utimensat(int dirfd, const char* path, const struct timespec times[2], int flags);

// Extended attributes. kXattr. The "l" forms do not follow a symbolic link,
// the "f" forms work on a descriptor.
[[nodiscard]] ssize_t fs_getxattr(const char* path, const char* name, void* value, size_t size);
[[nodiscard]] ssize_t fs_lgetxattr(const char* path, const char* name, void* value, size_t size);
[[nodiscard]] ssize_t fs_fgetxattr(int fd, const char* name, void* value, size_t size);
[[nodiscard]] int fs_setxattr(const char* path, const char* name, const void* value, size_t size, int flags);
[[nodiscard]] int fs_lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags);
[[nodiscard]] int fs_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
[[nodiscard]] ssize_t fs_listxattr(const char* path, char* list, size_t size);
[[nodiscard]] ssize_t fs_llistxattr(const char* path, char* list, size_t size);
[[nodiscard]] ssize_t fs_flistxattr(int fd, char* list, size_t size);
[[nodiscard]] int fs_removexattr(const char* path, const char* name);
[[nodiscard]] int fs_lremovexattr(const char* path, const char* name);
[[nodiscard]] int fs_fremovexattr(int fd, const char* name);

// flock: not a file-system fault point, never counted.
[[nodiscard]] int fs_flock(int fd, int operation);
// A hint that the regular file at `path` is about to be read: when it holds
// at most `max_bytes`, the kernel starts reading it into the page cache
// without waiting (posix_fadvise WILLNEED). Any failure is ignored. Not a
// fault point and never counted, so that it may run on a thread of its own
// beside an operation under a fault loop.
void fs_prefetch(const char* path, uint64_t max_bytes);
// Writes out what is dirty on the file system of `fd` and waits for it
// (syncfs), its result ignored: a head start for a later fs_syncfs, which
// counts. Not a fault point and never counted, so that it may run on a
// thread of its own beside an operation under a fault loop.
void fs_flush_ahead(int fd);
// Opens the regular file `path` for reading (O_NONBLOCK) to read it ahead:
// the descriptor, or -1 when it cannot be opened or is no regular file. Not
// a fault point and never counted either.
[[nodiscard]] int fs_open_ahead(const char* path);
// Starts reading the files `fds` (open for reading) into the page cache
// without waiting, each that holds at most `max_bytes`; small ones many at a
// time in one system call where the kernel allows, the others through
// posix_fadvise WILLNEED. Any failure is ignored. Not a fault point and
// never counted either.
void fs_read_ahead(const int* fds, size_t count, uint64_t max_bytes);
