// Starting programs of the package and stopping its daemons by their pid
// files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace service {

// Runs `argv[0]` with the arguments `argv` as they are (no shell reads
// them), standard input, output and error on "/dev/null" and only "PATH"
// (and the sandbox root) kept from the environment. With `wait` returns the
// program's exit status, otherwise 0 once it started; -1 when it could not
// be started (or was ended by a signal).
[[nodiscard]] int RunCommand(const std::vector<std::string>& argv, bool wait);

// Whether process `pid` runs `program` (a real path): /proc/PID/exe names
// it, or, for a script, the interpreter's first argument does.
[[nodiscard]] bool RunsProgram(pid_t pid, const std::string& program);

// Stops the daemon `program` whose pid file is `pid_file` (both real paths):
// SIGTERM, then up to `wait_seconds` seconds for it to go, then SIGKILL (to
// its process group only when the daemon leads that group). A missing pid
// file means the daemon is not running; so does a pid file that names a
// process running something else (it is stale: it is removed and nothing is
// signalled). The pid file is removed once the daemon is gone (not when
// `wait_seconds` is 0). 0, or -1 when the pid file is unreadable or names a
// pid of 1 or less, or the signal cannot be sent.
[[nodiscard]] int StopDaemon(const std::string& pid_file, const std::string& program, int wait_seconds);

// Waits up to `wait_seconds` seconds until `pid_file` names a process that
// runs `program` and, when `socket` is not empty, that socket file exists.
// 0 when ready, -1 (logged) when the time ran out.
[[nodiscard]] int WaitForDaemon(const std::string& pid_file, const std::string& program, const std::string& socket,
                                int wait_seconds);

}  // namespace service
