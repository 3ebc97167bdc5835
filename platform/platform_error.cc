#include "platform/platform_error.h"

namespace {
thread_local int g_last_error = kPlatformErrNone;
}  // namespace

int QLIBCErrGet() { return g_last_error; }

void QLIBCErrSet(int code) { g_last_error = code; }
