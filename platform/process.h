// The platform's pid-file and process calls: read a daemon's pid file, test
// whether a process runs, run a program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The pid written in the file at `path` (decimal, surrounding white space
// allowed). Returns the pid (> 0), or -1 when the file is missing, unreadable
// or holds anything but one positive number.
[[nodiscard]] pid_t QLIBCReadPidFile(const char* path);

// 1 when process `pid` exists (also when it belongs to another user), 0 when
// it does not or `pid` is not positive.
[[nodiscard]] int QLIBCProcAlive(pid_t pid);

// Flags of QLIBCExec.
constexpr int kExecWait = 0x1;      // wait for the program and return its exit status
constexpr int kExecQuiet = 0x2;     // standard input, output and error on /dev/null
constexpr int kExecCleanEnv = 0x4;  // environment reduced to PATH and TESSARINE_ROOT

// Runs argv[0] (looked up in PATH when it has no "/") with `argv`. With
// kExecWait returns the program's exit status (0 to 255), or -1 when it could
// not be started or was ended by a signal. Without it returns 0 once the
// program has been started (its pid in `*child` when given; the caller reaps
// it), or -1 when it could not be started.
[[nodiscard]] int QLIBCExec(const std::vector<std::string>& argv, int flags, pid_t* child = nullptr);
