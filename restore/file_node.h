// File node reconstruction: one file node of a view rebuilt as a plain file
// in the download folder from its basis and patch chain, checked against
// the digest recorded for its version, then given its metadata.
#pragma once

#include <cstdint>
#include <string>

#include "platform/version_db/version_db.h"

namespace restore {

// Rebuilds parent/name at version `sync_id` of `node_id` (0: the newest that
// is not a deletion). The content reaches its name by one rename inside
// `parent`, so a partial file never bears it. Returns 0, -1, or kNoSpace (-2) when the
// destination lacks space.
[[nodiscard]] int PrepareFileNode(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id,
                                  const std::string& parent, const std::string& name, int flags);

}  // namespace restore
