/*
 * Tells whether a volume can take writes: its mount point must appear in the mount table, and it
 * must be neither flagged read-only nor denied write access by access().
 */
#include "service/volume_usable.h"

#include <unistd.h>

#include <vector>

#include "fsutil/logger.h"

namespace service {

int IsVolumeUsable(const MountEntry& volume, const std::string& mounts_path) {
  std::vector<MountEntry> mounted;
  bool is_mounted = false;
  // A mount table that cannot be read leaves is_mounted false, so the volume counts as unusable.
  if (ReadMountTable(&mounted, mounts_path) == 0) {
    for (const MountEntry& entry : mounted) {
      if (entry.mount_point == volume.mount_point) is_mounted = true;
    }
  }
  if (!is_mounted) {
    TESS_DEBUG("service_ctrl_debug", "[DEBUG] service-ctrl(%d): Volume is no mounted: '%s'\n",
               volume.mount_point.c_str());
    return 0;
  }
  if (volume.read_only || access(volume.mount_point.c_str(), W_OK) != 0) {
    TESS_DEBUG("service_ctrl_debug", "[DEBUG] service-ctrl(%d): Volume is no writable: '%s'\n",
               volume.mount_point.c_str());
    return 0;
  }
  return 1;
}

}  // namespace service
