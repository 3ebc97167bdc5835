// The restore modules report to syslog at LOG_ERR; every message begins with
// "%s:%d", the module name and the source line. A run observer hears them too.
#pragma once

#include "restore/run_observer.h"

#define RESTORE_SYSLOG(module, format, ...) \
  ::restore::ReportError(format, module, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace restore {
inline constexpr char kRestoreNode[] = "restore-node";
inline constexpr char kUiUtil[] = "ui-util";
}  // namespace restore
