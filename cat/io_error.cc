/*
 * Maps a failed write's errno onto the IO error codes through fs_error_from_errno, with kIOFailed
 * for every other kind.
 */
#include "cat/io_error.h"

#include "fsutil/fs_error.h"

namespace cat {

int IOErrorFromWriteErrno(int err) {
  switch (fs_error_from_errno(err)) {
    case FsError::kNoSpace: return kIONoSpace;
    case FsError::kTooLarge: return kIOFileTooLarge;
    default: return kIOFailed;
  }
}

}  // namespace cat
