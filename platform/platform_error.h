// The platform's last-error word. Every platform call that fails stores a
// code here (per thread); callers read it with QLIBCErrGet to log it.
#pragma once

#include <cstddef>
#include <string>

// Error codes of the platform calls. Only kPlatformErrNoAcl has a value that
// callers test for; the others are reported in log lines.
constexpr int kPlatformErrNone = 0;
constexpr int kPlatformErrBadParameter = 0x0D00;   // malformed or unsafe argument
constexpr int kPlatformErrNotFound = 0x1D00;       // no such user, group, share, key or record
constexpr int kPlatformErrIo = 0x0900;             // a file could not be read or written
constexpr int kPlatformErrBufferTooSmall = 0x0B00; // the answer does not fit the caller's buffer
constexpr int kPlatformErrPermission = 0x0200;     // refused: unsafe mode or ownership
constexpr int kPlatformErrNotSupported = 0x1C00;   // the call has no meaning on this system
constexpr int kPlatformErrCorrupt = 0x2300;        // a stored record is malformed
constexpr int kPlatformErrNoAcl = 0xD700;          // the volume keeps no ACLs (or the path has none)

// The code of the last failed platform call of this thread (0 after none).
[[nodiscard]] int QLIBCErrGet();
// Sets the code of this thread; platform calls use it when they fail.
void QLIBCErrSet(int code);

// Answers a platform call with a string: copies `value` and its terminating
// NUL into the caller's `buf` of `size` bytes. 0, or -1 with the code set to
// kPlatformErrBadParameter (no buffer) or kPlatformErrBufferTooSmall.
[[nodiscard]] int CopyOutString(const std::string& value, char* buf, size_t size);
