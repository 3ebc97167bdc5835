/*
 * Keeps the one process-wide observer and sends error messages to syslog and, when one is
 * installed, to it as well.
 */
#include "restore/run_observer.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

namespace restore {
namespace {
RunObserver* g_observer = nullptr;  // the restore tool is single-threaded
}  // namespace

void SetRunObserver(RunObserver* observer) { g_observer = observer; }

RunObserver* CurrentRunObserver() { return g_observer; }

void ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (g_observer == nullptr) {
    vsyslog(LOG_ERR, format, args);
    va_end(args);
    return;
  }
  // Formatted once, so syslog and the observer see the same text; anything past 1023 characters is
  // cut off.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  syslog(LOG_ERR, "%s", text);
  std::string message = text;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  g_observer->OnError(message);
}

}  // namespace restore
