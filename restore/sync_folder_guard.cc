/*
 * Accepts a node path only when it starts with "/", is more than "/" alone and passes IsValidPath.
 */
#include "restore/sync_folder_guard.h"

#include "restore/item_name.h"

namespace restore {

bool StaysInsideSyncFolder(const std::string& node_path) {
  return node_path.size() > 1 && node_path.front() == '/' && IsValidPath(node_path);
}

}  // namespace restore
