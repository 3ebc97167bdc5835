// The uuid of the volume that holds a share, for the package's repository
// bookkeeping.
#pragma once

#include <string>

#include "sdk/share.h"

namespace SDK {

// Probes the share's recycle-bin path and asks, by file-system type, btrfs
// for its file-system id or the platform for the volume id of an ext
// volume. Returns 0 with `*uuid` set, or -1 (logged; also for any other
// file-system type).
[[nodiscard]] int GetShareVolumeUuid(const Share& share, std::string* uuid,
                                     const std::string& mounts_path = "/proc/mounts");

}  // namespace SDK
