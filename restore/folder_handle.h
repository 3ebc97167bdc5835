// One folder of the sync folder opened, or made and opened, through the
// handle of the folder above it, never following a link.
#pragma once

#include <sys/types.h>

#include <string>

#include "fsutil/dir_fd.h"

namespace restore {

// OpenOrMakeFolder made the folder itself.
constexpr int kMadeFolder = 1;

// Opens the folder `name` of `dir`, making it with `mode` (less the umask)
// when it is missing. Returns 0 when it was there, kMadeFolder when made
// here, kInTheWay when a link or something other than a folder stands there
// (or it vanished again at once), kNoSpace or kFailed.
[[nodiscard]] int OpenOrMakeFolder(const DirFd& dir, const std::string& name, mode_t mode, DirFd* folder);

// The path that names the open folder `dir`, or `name` inside it, through
// the folder's descriptor ("/proc/self/fd/N/name"), for calls that take
// paths; it stays valid while the handle is open.
std::string DescriptorPath(const DirFd& dir, const std::string& name = "");

}  // namespace restore
