/*
 * Maps an errno to an FsError kind by a switch: several errnos share one kind (ENOSPC and EDQUOT
 * are both kNoSpace), 0 is kNone, and any errno not listed, EIO among them, falls to kFailed.
 */
#include "fsutil/fs_error.h"

#include <cerrno>

FsError fs_error_from_errno(int err) {
  switch (err) {
    case 0: return FsError::kNone;
    case ENOSPC:
    case EDQUOT: return FsError::kNoSpace;
    case EFBIG: return FsError::kTooLarge;
    case ENOENT: return FsError::kNotFound;
    case EEXIST:
    case ENOTEMPTY: return FsError::kExists;
    case ENAMETOOLONG: return FsError::kNameTooLong;
    case EXDEV: return FsError::kCrossDevice;
    case ELOOP: return FsError::kLink;
    case ENOTDIR: return FsError::kNotFolder;
    case EISDIR: return FsError::kIsFolder;
    case EACCES:
    case EPERM:
    case EROFS: return FsError::kAccess;
    case ENOTSUP:
    case ENOSYS:
    case ENODATA: return FsError::kNotSupported;
    default: return FsError::kFailed;
  }
}
