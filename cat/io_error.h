// Error codes that the buffered IO objects record in their error field, and
// the mapping of a failed write's errno onto them.
#pragma once

namespace cat {

inline constexpr int kIONoError = 0;
inline constexpr int kIOFailed = -1;         // system call or memory failure, partial file copy
inline constexpr int kIOStopped = -2;        // the controller asked to stop
inline constexpr int kIOTimedOut = -3;       // no progress for longer than the timeout
inline constexpr int kIOWrongEndpoint = -4;  // the operation needs a file or socket endpoint
inline constexpr int kIONoSpace = -5;        // ENOSPC or EDQUOT
inline constexpr int kIOFileTooLarge = -6;   // EFBIG

// The code for a write (or file sizing) that failed with `err`:
// kIONoSpace, kIOFileTooLarge or kIOFailed.
[[nodiscard]] int IOErrorFromWriteErrno(int err);

}  // namespace cat
