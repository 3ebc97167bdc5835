// Standard-error reporting of the delta library ("api") and its file layer ("xio"):
// one line per failure, the source line first.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

#define XIO_LOG(fmt, ...) std::fprintf(stderr, "xio (%d): " fmt "\n", __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define API_LOG(fmt, ...) std::fprintf(stderr, "api (%d): " fmt "\n", __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// Logs "<call>: strerror (errno)" with the current errno, keeping errno intact.
#define XIO_LOG_ERRNO(call)                                                \
  do {                                                                     \
    int saved_errno_ = errno;                                              \
    XIO_LOG(call ": %s (%d)", std::strerror(saved_errno_), saved_errno_); \
    errno = saved_errno_;                                                  \
  } while (0)
#define API_LOG_ERRNO(call)                                                \
  do {                                                                     \
    int saved_errno_ = errno;                                              \
    API_LOG(call ": %s (%d)", std::strerror(saved_errno_), saved_errno_); \
    errno = saved_errno_;                                                  \
  } while (0)
