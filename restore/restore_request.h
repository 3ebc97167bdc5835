// The restore request as the web interface gives it on the command line:
// "(VIEW, NODE, SYNC)" and, optionally, the name of the user who asked.
#pragma once

#include <cstdint>
#include <string>

namespace restore {

struct RestoreRequest {
  uint64_t view_id = 0;
  uint64_t node_id = 0;
  uint64_t sync_id = 0;  // 0: the newest version that is not a deletion
  std::string requester;  // empty: no activity-log record
};

// Reads the arguments after the program name (`argc` counts them). There
// must be one or two; the first must read as "(%llu, %llu, %llu)" (blanks
// after the commas optional; what follows the third number is not examined).
// Returns 0, or -1 with `*request` unchanged.
[[nodiscard]] int ParseRestoreArgs(int argc, const char* const* argv, RestoreRequest* request);

}  // namespace restore
