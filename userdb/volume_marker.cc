/*
 * Finds the mount that holds a path, which is the longest mount point that is a prefix at a slash
 * boundary. It reports 1 only when that mount's marks contain none of the markers.
 */
#include "userdb/volume_marker.h"

#include "platform/mount_table.h"

namespace {

// /volume1 holds /volume1 and /volume1/a but not /volume10; the root mount holds every path.
bool HoldsPath(const std::string& mount_point, const std::string& path) {
  if (mount_point == "/") return true;
  if (path.compare(0, mount_point.size(), mount_point) != 0) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

int IsOnVolumeWithoutMarkers(const std::string& path, const std::vector<std::string>& markers,
                             const std::string& mounts_path) {
  if (path.empty()) return 0;
  std::vector<MountEntry> volumes;
  if (ORVAVolumeListGet(&volumes, mounts_path) < 0) return 0;
  const MountEntry* holder = nullptr;
  for (const MountEntry& volume : volumes) {
    if (!HoldsPath(volume.mount_point, path)) continue;
    // With >=, a later entry of the same length replaces an earlier one.
    if (holder == nullptr || volume.mount_point.size() >= holder->mount_point.size()) holder = &volume;
  }
  if (holder == nullptr) return 0;
  const std::string& text = holder->marks;
  for (const std::string& marker : markers) {
    if (text.find(marker) != std::string::npos) return 0;
  }
  return 1;
}
