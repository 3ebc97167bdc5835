#include "cat/io_error.h"

#include <cerrno>

namespace cat {

int IOErrorFromWriteErrno(int err) {
  if (err == ENOSPC || err == EDQUOT) return kIONoSpace;
  if (err == EFBIG) return kIOFileTooLarge;
  return kIOFailed;
}

}  // namespace cat
