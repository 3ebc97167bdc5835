// The caller-owned status that every stored-file operation receives: the
// outcome of the last operation and an optional cancel flag.
#pragma once

#include <cstdint>

#include "fsutil/fs_error.h"

inline constexpr int32_t kFileOpOk = 0;
inline constexpr int32_t kFileOpFailed = -1;
inline constexpr int32_t kFileOpNoSpace = -2;       // the destination ran out of space
inline constexpr int32_t kFileOpFileTooLarge = -4;  // the destination grew past the file-size limit

// The status of a failed file call whose errno is `err`: kFileOpNoSpace for
// lack of space or quota, else kFileOpFailed.
[[nodiscard]] inline int32_t FileOpStatusFromErrno(int err) {
  return fs_is_no_space(err) ? kFileOpNoSpace : kFileOpFailed;
}

struct FileOpStatus {
  // kFileOpFailed on entry of every operation, kFileOpOk when it succeeded.
  int32_t error = kFileOpOk;
  // Not owned; a non-zero value stops the copy loop of DecryptFile.
  const int32_t* cancel = nullptr;
};
