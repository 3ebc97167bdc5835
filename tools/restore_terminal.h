// vesk-restore in front of a person: when standard error is a terminal, a
// usage line for bad input, the failure messages and one progress line
// updated in place. Otherwise (the web interface starts the tool) nothing
// is added. Exit statuses and the task record stay as they are.
#pragma once

#include <cstdint>
#include <string>

#include "restore/run_observer.h"
#include "tools/progress_line.h"

namespace terminal {

class RestoreTerminal : public restore::RunObserver {
 public:
  // Shows the usage when `argv` (after the program name) is not a request.
  RestoreTerminal(int argc, const char* const* argv);
  ~RestoreTerminal() override;

  // Ends the run's display with a line on its exit status; returns it.
  int Finish(int status);

  void OnTotal(uint64_t total) override;
  void OnNodeDone() override;
  void OnError(const std::string& message) override;

 private:
  ProgressLine m_line;
  ProgressFigures m_figures;
};

}  // namespace terminal
