// Finishing restored items in the download folder: folder creation, owner,
// mode, ACL and times from the version record, and Mac metadata as side
// files. The move into the sync folder is sync_folder.h's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/version_db/records.h"

namespace restore {

// Gives the item open as `fd` (one the restore made, so no link can stand
// in its place) the owner, mode, ACL and access and modification times of
// `version`. Owner, mode and time failures are logged and tolerated; an ACL
// that does not parse or apply fails with -1, or -2 when the volume had no
// room for it.
[[nodiscard]] int ApplyPrivilege(int fd, const db::Version& version);

// Sets the access and modification times of the item open as `fd` to
// `mtime`; best effort.
void SetItemTimes(int fd, uint32_t mtime);

// Writes the side files of `item` from the AppleDouble file `apple_double`,
// leaving out filtered attribute names. 0, -1, or -2 when the volume had no
// room left for them.
[[nodiscard]] int PrepareMacAttr(const std::string& apple_double, const std::string& item);

}  // namespace restore
