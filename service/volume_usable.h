// Whether a volume of the platform's list can hold the package's repository.
#pragma once

#include <string>

#include "platform/mount_table.h"

namespace service {

// 1 when `volume` is mounted (its mount point is in the mount table at
// `mounts_path`) and writable, 0 otherwise.
[[nodiscard]] int IsVolumeUsable(const MountEntry& volume, const std::string& mounts_path = "/proc/mounts");

}  // namespace service
