#include "restore/sync_folder_guard.h"

#include <sys/stat.h>

#include "platform/ea_path.h"
#include "restore/item_name.h"

namespace restore {
namespace {

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool DestinationPassesThroughLink(const std::string& sync_folder, const std::string& node_path) {
  const std::string destination = sync_folder + node_path;
  for (size_t slash = destination.find('/', sync_folder.size() + 1); slash != std::string::npos;
       slash = destination.find('/', slash + 1)) {
    if (IsLink(destination.substr(0, slash))) return true;
  }
  char ea_dir[4096] = "";
  (void)ORVAEADirPath(1, destination.c_str(), ea_dir, sizeof ea_dir);
  return IsLink(ea_dir);
}

bool StaysInsideSyncFolder(const std::string& node_path) {
  return node_path.size() > 1 && node_path.front() == '/' && IsValidPath(node_path);
}

bool StagingRootIsLink(const std::string& sync_folder) {
  return IsLink(sync_folder + "/@eaDir") || IsLink(sync_folder + "/@eaDir/@tmp");
}

}  // namespace restore
