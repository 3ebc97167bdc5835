// Node tree preparation: rebuilds the requested node, a file or a whole
// folder tree, inside the download folder at the right versions, with unique
// sibling names, and counts progress. Results: 0, -1, or -2 when the
// destination lacks space.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "platform/version_db/records.h"
#include "platform/version_db/version_db.h"

namespace ZMX {
class Task;
}

namespace restore {

// Flag bit of the preparation walk: restore Mac metadata.
constexpr int kRestoreMacAttr = 1;

// The number of nodes a restore of `node_id` prepares: its live subtree and
// the node itself. 0 or -1.
[[nodiscard]] int GetRestoreNodeCount(db::ViewDBInterface& view, uint64_t node_id, uint64_t* count);

// Prepares every node descriptor of `nodes` (a JSON array) inside `folder`.
[[nodiscard]] int PrepareNodes(db::ViewDBInterface& view, const std::string& folder, const Json::Value& nodes,
                               int flags, ZMX::Task* task);

// Prepares the children of the folder node `node_id`, already created at
// `path`, at their newest versions.
[[nodiscard]] int PrepareSubDirNodes(db::ViewDBInterface& view, uint64_t node_id, const std::string& path, int flags,
                                     ZMX::Task* task);

// Creates the folder parent/name at version `sync_id` of `node_id` with its
// metadata; `*chosen`, when given, receives the version used. 0, -1, or -2
// when the volume had no room for its Mac metadata.
[[nodiscard]] int PrepareDirNode(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id,
                                 const std::string& parent, const std::string& name, int flags,
                                 db::Version* chosen = nullptr);

// The version (`node_id`, `sync_id`); for sync id 0 the newest version, or the
// one before it when the newest is a deletion. 0 or -1.
[[nodiscard]] int GetVersion(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id, db::Version* version);

}  // namespace restore
