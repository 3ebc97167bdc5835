// Finishing restored items in the download folder: folder creation, owner,
// mode, ACL and times from the version record, and Mac metadata as side
// files. The move into the sync folder is sync_folder.h's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/version_db/records.h"

namespace restore {

// Creates `path` with all its missing ancestors (mode 0777 less the umask,
// each new folder owned by root). 0 when the whole path exists afterwards,
// else -1, or -2 when the volume is full.
[[nodiscard]] int CreateDirectory(const std::string& path);

// Gives `path` the owner, mode, ACL and access and modification times of
// `version`, all through one descriptor of the item opened without following
// a link. Owner, mode and time failures are logged and tolerated; an item
// that cannot be opened or an ACL that does not parse or apply fails with -1,
// or -2 when the volume had no room for the ACL.
[[nodiscard]] int ApplyPrivilege(const std::string& path, const db::Version& version);

// Sets the access and modification times of `path` to `mtime` through its
// descriptor; best effort.
void SetItemTimes(const std::string& path, uint32_t mtime);

// Writes the side files of `item` from the AppleDouble file `apple_double`,
// leaving out filtered attribute names. 0, -1, or -2 when the volume had no
// room left for them.
[[nodiscard]] int PrepareMacAttr(const std::string& apple_double, const std::string& item);

}  // namespace restore
