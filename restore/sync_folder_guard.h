// The restore runs as root inside a folder its user controls; these checks
// keep a symbolic link planted there from steering it outside that folder.
#pragma once

#include <string>

namespace restore {

// True when a folder between `sync_folder` and `sync_folder + node_path`, or
// the EA directory that will receive the item's side files, is a symbolic
// link. Missing folders are not links: they are created later.
bool DestinationPassesThroughLink(const std::string& sync_folder, const std::string& node_path);

// True when `node_path`, appended to a sync folder, names an item inside
// it: it begins with "/" and has no "." or ".." component nor a character
// that no restored name may hold.
bool StaysInsideSyncFolder(const std::string& node_path);

// True when "@eaDir" or "@eaDir/@tmp" of `sync_folder` is a symbolic link.
bool StagingRootIsLink(const std::string& sync_folder);

}  // namespace restore
