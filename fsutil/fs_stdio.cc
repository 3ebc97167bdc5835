/*
 * Builds a stdio FILE on a descriptor opened through the file layer, using glibc's fopencookie.
 * The descriptor rides in the cookie pointer, and the callbacks route reads and writes through
 * fs_read and fs_write_full. A fault armed for kRead or kWrite therefore reaches fread, fwrite and
 * fflush.
 */
#include "fsutil/fs_stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fsutil/fs_calls.h"

namespace {

// The open flags of an fopen mode, or -1 for a mode fopen would refuse.
int FlagsOfMode(const char* mode) {
  // Only the first character and the presence of '+' matter, and other letters such as 'b' are
  // ignored, so "rb+" gives O_RDWR.
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
  }
}

int FdOf(void* cookie) { return static_cast<int>(reinterpret_cast<intptr_t>(cookie)); }

ssize_t CookieRead(void* cookie, char* buf, size_t size) { return fs_read(FdOf(cookie), buf, size); }

ssize_t CookieWrite(void* cookie, const char* buf, size_t size) {
  // stdio treats a short count as an error: write everything or fail.
  return fs_write_full(FdOf(cookie), buf, size) == 0 ? static_cast<ssize_t>(size) : -1;
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
  const off64_t at = lseek64(FdOf(cookie), *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int CookieClose(void* cookie) { return close(FdOf(cookie)); }

}  // namespace

FILE* fs_fopen(const char* path, const char* mode, int* fd) {
  const int flags = FlagsOfMode(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int opened = fs_open(path, flags, 0666);
  if (opened < 0) return nullptr;
  const cookie_io_functions_t functions = {CookieRead, CookieWrite, CookieSeek, CookieClose};
  FILE* fp = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(opened)), mode, functions);
  if (fp == nullptr) {
    // errno is saved across close so the caller sees why fopencookie failed.
    const int err = errno;
    close(opened);
    errno = err;
    return nullptr;
  }
  *fd = opened;
  return fp;
}
