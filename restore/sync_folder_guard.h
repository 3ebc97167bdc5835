// The node path of a restore request names the destination inside the sync
// folder; this check keeps it there.
#pragma once

#include <string>

namespace restore {

// True when `node_path`, appended to a sync folder, names an item inside
// it: it begins with "/" and has no "." or ".." component nor a character
// that no restored name may hold.
bool StaysInsideSyncFolder(const std::string& node_path);

}  // namespace restore
