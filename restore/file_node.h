// File node reconstruction: one file node of a view rebuilt as a plain file
// in the download folder from its basis and patch chain, checked against
// the digest recorded for its version, then given its metadata.
#pragma once

#include <string>

#include "fsutil/dir_fd.h"
#include "platform/version_db/version_db.h"
#include "restore/stored_content.h"

namespace restore {

// Rebuilds `name` in the folder `parent` at the file version `version` of
// the view's node, from `content` (looked up ahead by a ContentWindow; null:
// looked up here). The content reaches its name by one rename inside
// `parent`, so a partial file never bears it. Returns 0, -1, or kNoSpace
// (-2) when the destination lacks space.
[[nodiscard]] int PrepareFileNode(db::ViewDBInterface& view, const db::Version& version, const DirFd& parent,
                                  const std::string& name, int flags, StoredContent* content);

}  // namespace restore
