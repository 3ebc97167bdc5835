// Starting programs of the package and stopping its daemons by their pid
// files.
#pragma once

#include <string>
#include <vector>

namespace service {

// Runs `argv[0]` with the arguments `argv` as they are (no shell reads
// them), standard input, output and error on "/dev/null" and only "PATH"
// (and the sandbox root) kept from the environment. With `wait` returns the
// program's exit status, otherwise 0 once it started; -1 when it could not
// be started (or was ended by a signal).
[[nodiscard]] int RunCommand(const std::vector<std::string>& argv, bool wait);

// Stops the daemon whose pid file is `pid_file` (a real path): SIGTERM, then
// up to `wait_seconds` seconds for it to go, then SIGKILL to its process
// group. A missing pid file means the daemon is not running. The pid file is
// removed once the daemon is gone (not when `wait_seconds` is 0). 0, or -1
// when the pid file is unreadable or the signal cannot be sent.
[[nodiscard]] int StopDaemon(const std::string& pid_file, int wait_seconds);

}  // namespace service
