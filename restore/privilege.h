// Finishing restored items: folder creation, owner, mode, ACL and times from
// the version record, Mac metadata as side files, and the final move of an
// item with its side files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/version_db/records.h"

namespace restore {

// Creates `path` with all its missing ancestors (mode 0777 less the umask,
// each new folder owned by root). 0 when the whole path exists afterwards.
[[nodiscard]] int CreateDirectory(const std::string& path);

// Gives `path` the owner, mode, ACL and access and modification times of
// `version`. Owner and mode failures are logged and tolerated; an ACL that
// does not parse or apply fails with -1.
[[nodiscard]] int ApplyPrivilege(const std::string& path, const db::Version& version);

// Writes the side files of `item` from the AppleDouble file `apple_double`,
// leaving out filtered attribute names. 0, -1, or -2 when the volume had no
// room left for them.
[[nodiscard]] int PrepareMacAttr(const std::string& apple_double, const std::string& item);

// Moves `source` onto `destination`, its side files first. 0 or -1.
[[nodiscard]] int MoveFileWithEA(const std::string& source, const std::string& destination);

}  // namespace restore
