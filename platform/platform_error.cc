/*
 * Keeps the last-error code per thread, so one thread's failure cannot overwrite another's, and
 * copies string answers into caller buffers.
 */
#include "platform/platform_error.h"

#include <cstring>

namespace {
thread_local int g_last_error = kPlatformErrNone;
}  // namespace

int QLIBCErrGet() { return g_last_error; }

void QLIBCErrSet(int code) { g_last_error = code; }

int CopyOutString(const std::string& value, char* buf, size_t size) {
  // The copy needs size() + 1 bytes, so a 5-character value fails with a size of 5.
  if (buf == nullptr || value.size() >= size) {
    QLIBCErrSet(buf == nullptr ? kPlatformErrBadParameter : kPlatformErrBufferTooSmall);
    return -1;
  }
  std::memcpy(buf, value.c_str(), value.size() + 1);
  return 0;
}
