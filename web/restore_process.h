// Starting the restore tool as a child of the web server, and recognising a
// restore that runs elsewhere from the pid its task record names.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace web {

// Starts `argv` (argv[0] a full path) in a session of its own, with standard
// input, output and error on /dev/null, no other descriptor of the server,
// and every signal unblocked. 0 with `*child` set, or -1 when it could not be forked (an exec
// failure shows as exit status 127).
[[nodiscard]] int SpawnDetachedFromTerminal(const std::vector<std::string>& argv, pid_t* child);

// True when process `pid` is alive, runs as root and runs the program whose
// file name is `program` (a pid read from a record is trusted only that far).
[[nodiscard]] bool ProcessRunsProgram(pid_t pid, const std::string& program);

}  // namespace web
