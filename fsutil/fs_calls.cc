/*
 * Wraps POSIX and Linux file calls so that each passes through Counted, which asks fs_fault_take
 * whether to fail it with an injected errno and otherwise retries it while it reports EINTR. Open
 * calls add O_CLOEXEC, and the full read and write helpers loop over short transfers. fs_flock,
 * fs_open_ahead and the read-ahead helpers call the kernel directly and bypass the fault seam.
 * Read-ahead batches small files into one native asynchronous-IO submission per thread and falls
 * back to fadvise.
 */
#include "fsutil/fs_calls.h"

#include <linux/aio_abi.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fsutil/fs_fault.h"

namespace {

// Runs `call` unless the seam fails it; retries while it reports EINTR.
template <typename Call>
auto Counted(FsCall kind, Call call) -> decltype(call()) {
  // An injected error returns -1 without making the call at all.
  if (const int err = fs_fault_take(kind); err != 0) {
    errno = err;
    return -1;
  }
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Any write access, O_CREAT or O_TRUNC counts as kCreate; for example O_RDONLY|O_TRUNC is kCreate.
FsCall OpenKind(int flags) {
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
  return writes ? FsCall::kCreate : FsCall::kOpenRead;
}

}  // namespace

int fs_open(const char* path, int flags, mode_t mode) {
  return Counted(OpenKind(flags), [&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int fs_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return Counted(OpenKind(flags), [&] { return ::openat(dirfd, path, flags | O_CLOEXEC, mode); });
}

int fs_openat2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // O_TMPFILE includes the O_DIRECTORY bit, so a masked equality test keeps a plain O_DIRECTORY
  // open from counting as a creation.
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;  // a mode without creation is EINVAL
  how.resolve = resolve;
  return Counted(OpenKind(flags), [&] { return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how)); });
}

int fs_mkstemp(char* tmpl) {
  return Counted(FsCall::kCreate, [&] { return ::mkostemp(tmpl, O_CLOEXEC); });
}

ssize_t fs_read(int fd, void* buf, size_t len) {
  return Counted(FsCall::kRead, [&] { return ::read(fd, buf, len); });
}

ssize_t fs_pread(int fd, void* buf, size_t len, off_t offset) {
  return Counted(FsCall::kRead, [&] { return ::pread(fd, buf, len, offset); });
}

ssize_t fs_write(int fd, const void* buf, size_t len) {
  return Counted(FsCall::kWrite, [&] { return ::write(fd, buf, len); });
}

ssize_t fs_pwrite(int fd, const void* buf, size_t len, off_t offset) {
  return Counted(FsCall::kWrite, [&] { return ::pwrite(fd, buf, len, offset); });
}

ssize_t fs_writev(int fd, const struct iovec* iov, int count) {
  return Counted(FsCall::kWrite, [&] { return ::writev(fd, iov, count); });
}

// Returns fewer than `len` bytes only at end of file; on error the bytes read so far are lost and
// -1 is returned.
ssize_t fs_read_full(int fd, void* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = fs_read(fd, static_cast<char*>(buf) + done, len - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// write may transfer fewer bytes than asked, so the loop resumes from where it stopped.
int fs_write_full(int fd, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    const ssize_t n = fs_write(fd, p, len);
    if (n < 0) return -1;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

int fs_read_file(const char* path, std::string* out) {
  const int fd = fs_open(path, O_RDONLY);
  if (fd < 0) return -1;
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = fs_read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  // errno is saved before close can overwrite it; it matters only when the loop ended on an error,
  // and *out is untouched then.
  const int err = errno;
  ::close(fd);
  if (n < 0) {
    errno = err;
    return -1;
  }
  *out = std::move(bytes);
  return 0;
}

int fs_ftruncate(int fd, off_t length) {
  return Counted(FsCall::kWrite, [&] { return ::ftruncate(fd, length); });
}

int fs_fallocate(int fd, int mode, off_t offset, off_t len) {
  const int rc = Counted(FsCall::kFallocate, [&] { return ::fallocate(fd, mode, offset, len); });
  // Falls back only for plain allocation (mode 0); posix_fallocate returns its error number
  // instead of setting errno.
  if (rc == 0 || mode != 0 || errno != EOPNOTSUPP) return rc;
  // A file system without fallocate: posix_fallocate reserves by writing.
  if (const int err = ::posix_fallocate(fd, offset, len); err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

ssize_t fs_copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len) {
  return Counted(FsCall::kCopyRange, [&] { return ::copy_file_range(fd_in, off_in, fd_out, off_out, len, 0); });
}

int fs_fsync(int fd) {
  return Counted(FsCall::kSync, [&] { return ::fsync(fd); });
}

int fs_fdatasync(int fd) {
  return Counted(FsCall::kSync, [&] { return ::fdatasync(fd); });
}

int fs_syncfs(int fd) {
  return Counted(FsCall::kSync, [&] { return ::syncfs(fd); });
}

int fs_rename(const char* from, const char* to) {
  return Counted(FsCall::kRename, [&] { return ::rename(from, to); });
}

int fs_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return Counted(FsCall::kRename, [&] { return ::renameat2(from_dir, from, to_dir, to, flags); });
}

int fs_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  // Links count as kRename for the fault seam.
  return Counted(FsCall::kRename, [&] { return ::linkat(from_dir, from, to_dir, to, flags); });
}

int fs_mkdir(const char* path, mode_t mode) {
  return Counted(FsCall::kMkdir, [&] { return ::mkdir(path, mode); });
}

int fs_mkdirat(int dirfd, const char* name, mode_t mode) {
  return Counted(FsCall::kMkdir, [&] { return ::mkdirat(dirfd, name, mode); });
}

int fs_unlink(const char* path) {
  return Counted(FsCall::kUnlink, [&] { return ::unlink(path); });
}

int fs_rmdir(const char* path) {
  return Counted(FsCall::kUnlink, [&] { return ::rmdir(path); });
}

int fs_unlinkat(int dirfd, const char* name, int flags) {
  return Counted(FsCall::kUnlink, [&] { return ::unlinkat(dirfd, name, flags); });
}

int fs_remove(const char* path) {
  return Counted(FsCall::kUnlink, [&] { return ::remove(path); });
}

int fs_fchown(int fd, uid_t uid, gid_t gid) {
  return Counted(FsCall::kOwnerModeTimes, [&] { return ::fchown(fd, uid, gid); });
}

int fs_chown(const char* path, uid_t uid, gid_t gid) {
  return Counted(FsCall::kOwnerModeTimes, [&] { return ::chown(path, uid, gid); });
}

int fs_lchown(const char* path, uid_t uid, gid_t gid) {
  return Counted(FsCall::kOwnerModeTimes, [&] { return ::lchown(path, uid, gid); });
}

int fs_fchmod(int fd, mode_t mode) {
  return Counted(FsCall::kOwnerModeTimes, [&] { return ::fchmod(fd, mode); });
}

int fs_chmod(const char* path, mode_t mode) {
  return Counted(FsCall::kOwnerModeTimes, [&] { return ::chmod(path, mode); });
}

int fs_futimens(int fd, const struct timespec times[2]) {
  return Counted(FsCall::kOwnerModeTimes, [&] { return ::futimens(fd, times); });
}

int fs_utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  return Counted(FsCall::kOwnerModeTimes, [&] { return ::utimensat(dirfd, path, times, flags); });
}

ssize_t fs_getxattr(const char* path, const char* name, void* value, size_t size) {
  return Counted(FsCall::kXattr, [&] { return ::getxattr(path, name, value, size); });
}

ssize_t fs_lgetxattr(const char* path, const char* name, void* value, size_t size) {
  return Counted(FsCall::kXattr, [&] { return ::lgetxattr(path, name, value, size); });
}

ssize_t fs_fgetxattr(int fd, const char* name, void* value, size_t size) {
  return Counted(FsCall::kXattr, [&] { return ::fgetxattr(fd, name, value, size); });
}

int fs_setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  return Counted(FsCall::kXattr, [&] { return ::setxattr(path, name, value, size, flags); });
}

int fs_lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  return Counted(FsCall::kXattr, [&] { return ::lsetxattr(path, name, value, size, flags); });
}

int fs_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return Counted(FsCall::kXattr, [&] { return ::fsetxattr(fd, name, value, size, flags); });
}

ssize_t fs_listxattr(const char* path, char* list, size_t size) {
  return Counted(FsCall::kXattr, [&] { return ::listxattr(path, list, size); });
}

ssize_t fs_llistxattr(const char* path, char* list, size_t size) {
  return Counted(FsCall::kXattr, [&] { return ::llistxattr(path, list, size); });
}

ssize_t fs_flistxattr(int fd, char* list, size_t size) {
  return Counted(FsCall::kXattr, [&] { return ::flistxattr(fd, list, size); });
}

int fs_removexattr(const char* path, const char* name) {
  return Counted(FsCall::kXattr, [&] { return ::removexattr(path, name); });
}

int fs_lremovexattr(const char* path, const char* name) {
  return Counted(FsCall::kXattr, [&] { return ::lremovexattr(path, name); });
}

int fs_fremovexattr(int fd, const char* name) {
  return Counted(FsCall::kXattr, [&] { return ::fremovexattr(fd, name); });
}

// A blocking lock interrupted by a signal is retried, outside the fault seam.
int fs_flock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// O_NONBLOCK avoids waiting on a FIFO. Anything but a regular file is closed and gives -1, so
// callers only read ahead files.
int fs_open_ahead(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Files up to this size are read ahead by a read that must not wait: it
// starts reading them and gives up at once. Larger ones get fadvise.
constexpr uint64_t kNoWaitReadBytes = 64 * 1024;
// At most this many reads per io_submit; it is also the event count of the context.
constexpr size_t kNoWaitBatch = 32;

// This thread's native asynchronous-IO context, set up at first use: one
// io_submit starts the reads of a whole batch, and the block layer hands
// them to the disk together, not one request (and, in a virtual machine,
// one exit) per file. Without a context, every file gets fadvise.
class NoWaitReads {
 public:
  ~NoWaitReads() {
    if (m_context != 0) (void)::syscall(SYS_io_destroy, m_context);
  }
  // Starts the reads of `count` (at most kNoWaitBatch) files. False when
  // they were not started.
  bool Start(const int* fds, const uint64_t* sizes, size_t count) {
    // Setup is tried once per thread; if it fails, every later call returns false at once and its
    // batch gets fadvise.
    if (!m_tried) {
      m_tried = true;
      if (::syscall(SYS_io_setup, kNoWaitBatch, &m_context) != 0) m_context = 0;
      if (m_context != 0) m_scratch = std::make_unique<char[]>(kNoWaitReadBytes);
    }
    if (m_context == 0) return false;
    // Every block reads from offset zero, since aio_offset stays zero, into the one shared scratch
    // buffer. This fits because only sizes up to kNoWaitReadBytes reach here.
    iocb blocks[kNoWaitBatch] = {};
    iocb* pointers[kNoWaitBatch];
    for (size_t i = 0; i < count; ++i) {
      blocks[i].aio_fildes = static_cast<uint32_t>(fds[i]);
      blocks[i].aio_lio_opcode = IOCB_CMD_PREAD;
      // A file already in the cache is read into the scratch buffer, whose
      // bytes nobody looks at.
      blocks[i].aio_buf = reinterpret_cast<uintptr_t>(m_scratch.get());
      blocks[i].aio_nbytes = sizes[i];
      blocks[i].aio_rw_flags = RWF_NOWAIT;
      pointers[i] = &blocks[i];
    }
    const long submitted = ::syscall(SYS_io_submit, m_context, static_cast<long>(count), pointers);
    if (submitted <= 0) return false;
    // Reads that must not wait end within io_submit; the events are only
    // collected. The time limit guards against a kernel that queues them.
    io_event events[kNoWaitBatch];
    timespec limit{1, 0};
    (void)::syscall(SYS_io_getevents, m_context, submitted, submitted, events, &limit);
    // A partial submission returns false, so the caller advises the whole batch, including the
    // reads already started.
    return static_cast<size_t>(submitted) == count;
  }

 private:
  bool m_tried = false;
  aio_context_t m_context = 0;
  std::unique_ptr<char[]> m_scratch;
};

void AdviseWillNeed(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED); }

}  // namespace

// Skips descriptors that are not regular files, are empty or are over `max_bytes`. Files over 64
// KiB get fadvise at once, and smaller ones are queued. For example, 40 small files start as one
// batch of 32 inside the loop and one of 8 at the end.
void fs_read_ahead(const int* fds, size_t count, uint64_t max_bytes) {
  thread_local NoWaitReads no_wait_reads;
  int small[kNoWaitBatch];
  uint64_t sizes[kNoWaitBatch];
  size_t smalls = 0;
  // Empties the queue whether or not the batch started, so a full batch never overflows `small`.
  const auto start_small = [&] {
    if (smalls > 0 && !no_wait_reads.Start(small, sizes, smalls)) std::for_each(small, small + smalls, AdviseWillNeed);
    smalls = 0;
  };
  for (size_t i = 0; i < count; ++i) {
    struct stat st;
    if (::fstat(fds[i], &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0 || size > max_bytes) continue;
    if (size > kNoWaitReadBytes) {
      AdviseWillNeed(fds[i]);
      continue;
    }
    small[smalls] = fds[i];
    sizes[smalls] = size;
    if (++smalls == kNoWaitBatch) start_small();
  }
  start_small();
}

// Asks the kernel to write back the whole file system holding `fd`; the result is ignored and the
// fault seam is not consulted.
void fs_flush_ahead(int fd) { (void)::syncfs(fd); }

void fs_prefetch(const char* path, uint64_t max_bytes) {
  const int fd = fs_open_ahead(path);
  if (fd < 0) return;
  fs_read_ahead(&fd, 1, max_bytes);
  ::close(fd);
}
