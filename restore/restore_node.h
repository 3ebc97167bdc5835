// The restore tool's driver: one restore request from the command line to
// the restored item in the owner's sync folder, with progress and failure
// published in the task record.
#pragma once

namespace restore {

// Exit statuses of a run.
constexpr int kExitRestored = 0;
constexpr int kExitFailed = 255;
constexpr int kExitNoSpace = 254;
constexpr int kExitConflict = 253;

// Runs the request given by the arguments after the program name and
// returns the exit status.
int RunRestore(int argc, const char* const* argv);

}  // namespace restore
