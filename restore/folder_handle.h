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

}  // namespace restore
