// The one place where an errno of a file-system call becomes a kind of
// failure. Each module turns the kind into its own result codes, so that
// lack of space (ENOSPC and EDQUOT alike) is told apart the same way everywhere.
#pragma once

enum class FsError {
  kNone,         // errno 0
  kNoSpace,      // ENOSPC, EDQUOT: the volume or the owner's quota is full
  kTooLarge,     // EFBIG: beyond the file system's file size
  kNotFound,     // ENOENT
  kExists,       // EEXIST, ENOTEMPTY: something is in the way
  kNameTooLong,  // ENAMETOOLONG
  kCrossDevice,  // EXDEV: also a path that would leave its base folder
  kLink,         // ELOOP: a symbolic link where none may be followed
  kNotFolder,    // ENOTDIR
  kIsFolder,     // EISDIR
  kAccess,       // EACCES, EPERM, EROFS
  kNotSupported, // ENOTSUP, ENOSYS, ENODATA (no such attribute)
  kFailed,       // any other error (EIO among them)
};

// The kind of failure `err` (an errno value) stands for.
[[nodiscard]] FsError fs_error_from_errno(int err);

// True when `err` means the destination is out of space or quota.
[[nodiscard]] inline bool fs_is_no_space(int err) { return fs_error_from_errno(err) == FsError::kNoSpace; }
