// The owner's sync folder as the restore sees it: opened once into a
// directory handle without following links the owner could have planted,
// and the destination of the restored item checked, built and filled
// relative to that handle only. The owner may rename, replace or link
// anything in the folder at any moment; whatever appeared in the way is a
// conflict, never something to remove.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "fsutil/dir_fd.h"
#include "restore/outcome.h"

namespace restore {

// Opens `path` as a directory handle into `*folder`. A symbolic link on the way
// is followed only where no one but root can replace it: in a folder owned
// by root that no one else may write. Returns 0; kInTheWay when another
// component is a link or the sync folder is not a directory; kFailed when
// it cannot be opened.
[[nodiscard]] int OpenSyncFolder(const std::string& path, DirFd* folder);

// Where the restored item goes: the folders from the sync folder down to its
// parent, its name, and what the environment check found there.
struct Destination {
  std::vector<std::string> parents;
  std::string name;
  bool is_dir = false;
  bool replaces_file = false;  // a regular file was there: only that one may be replaced
  dev_t dev = 0;
  ino_t ino = 0;
};

// The environment check of `node_path` (beginning with "/") beneath the sync
// folder `sync`: nothing there, or for a file a regular file it will
// replace. Folders on the way that do not exist yet are created at the move.
// Returns 0, kInTheWay (logged) or kFailed.
[[nodiscard]] int CheckDestination(const DirFd& sync, const std::string& node_path, bool is_dir,
                                   Destination* destination);

// Moves the prepared item `name` of the download folder `download`, with
// its side files, to `destination` beneath `sync`. The restored content is
// flushed to disk first, so that no restored name ever shows missing content. Missing folders on the
// way get the owner, group and mode of their nearest existing ancestor. A
// file exchanges places with the file the check saw, and only with that
// one; anything else that appeared in the way is a conflict and nothing is
// placed. The item goes first, its side files after; the replaced item's
// side files that the new one lacks go. Returns 0, kNoSpace, kInTheWay or
// kFailed.
[[nodiscard]] int MoveFileWithEA(const DirFd& sync, const DirFd& download, const std::string& name,
                                 const Destination& destination);

}  // namespace restore
