// The one seam through which tests make a file-system call fail: "fail the
// Nth call of kind K with errno E". Every counted call of the file layer
// (fsutil/fs_calls.h, fsutil/dir_fd.h) asks the seam first; an armed fault
// makes that call set errno and return -1 without reaching the kernel.
#pragma once

#include <cstdint>

// The kinds of file-system call the seam counts. kAny matches every kind.
enum class FsCall {
  kOpenRead,     // open/openat/openat2 without write access or creation
  kCreate,       // open for writing or with O_CREAT, mkstemp
  kRead,         // read, pread
  kWrite,        // write, pwrite, writev (and asynchronous write submissions)
  kFallocate,    // fallocate
  kCopyRange,    // copy_file_range
  kSync,         // fsync, fdatasync, syncfs
  kRename,       // rename, renameat2
  kMkdir,        // mkdir, mkdirat
  kUnlink,       // unlink, unlinkat, rmdir
  kXattr,        // every extended-attribute call
  kOwnerModeTimes,  // chown, fchown, chmod, fchmod, futimens, utimensat
  kAny,
};

// The kind's name ("write", "rename", ...), for messages.
[[nodiscard]] const char* fs_call_name(FsCall kind);

// How many calls an armed fault fails: only the Nth, or the Nth and every
// later call of the kind (a file system that keeps failing).
enum class FsFaultMode { kOnce, kFromNthOn };

// Arms the seam for the life of the object: the `nth` call (1 = the next one)
// of `kind` fails with `err`. One fault may be armed at a time in a process;
// arming a second aborts. Calls of any thread count while it is armed.
class ScopedFsFault {
 public:
  ScopedFsFault(FsCall kind, int64_t nth, int err, FsFaultMode mode = FsFaultMode::kOnce);
  ~ScopedFsFault();
  ScopedFsFault(const ScopedFsFault&) = delete;
  ScopedFsFault& operator=(const ScopedFsFault&) = delete;

  // True once the fault has made a call fail. A fault loop stops at the
  // first run in which it did not fire.
  bool fired() const;
  // Calls of the armed kind seen so far (those the fault failed included).
  int64_t calls() const;
  // The kind of the call the fault failed first (meaningful once fired), so
  // that a test can tell a fault in a clean-up's own unlink from the rest.
  FsCall fired_kind() const;
};

// While an object lives, this thread's file calls are neither counted nor
// failed. For the logger's own writes, so that a log line never shifts or
// takes the fault a test aims at an operation.
class ScopedFsUncounted {
 public:
  ScopedFsUncounted();
  ~ScopedFsUncounted();
  ScopedFsUncounted(const ScopedFsUncounted&) = delete;
  ScopedFsUncounted& operator=(const ScopedFsUncounted&) = delete;
};

// Counts one call of `kind`. Returns the errno the call must fail with, or 0
// to go ahead. The file layer calls it before each system call; code that
// submits IO the layer cannot wrap (POSIX asynchronous writes) calls it too.
[[nodiscard]] int fs_fault_take(FsCall kind);
