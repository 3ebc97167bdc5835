// Who else hears of a restore run besides syslog and the task record: a
// tool that shows the run to a person at a terminal installs an observer;
// without one, nothing changes.
#pragma once

#include <cstdint>
#include <string>

namespace restore {

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The number of nodes the run will prepare.
  virtual void OnTotal(uint64_t total) = 0;
  // One more node is prepared.
  virtual void OnNodeDone() = 0;
  // A failure message as it went to syslog (without its newline).
  virtual void OnError(const std::string& message) = 0;
};

// Installs `observer` (not owned; null removes it) for the whole process.
void SetRunObserver(RunObserver* observer);
RunObserver* CurrentRunObserver();

// Writes one message to syslog at LOG_ERR and passes it to the observer.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace restore
