// Node tree preparation: rebuilds the requested node, a file or a whole
// folder tree, inside the download folder at the right versions, with unique
// sibling names, and counts progress. Results: 0, -1, or kNoSpace (-2) when the
// destination lacks space.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/version_db/records.h"
#include "platform/version_db/version_db.h"

namespace ZMX {
class Task;
}

namespace restore {

// Flag bit of the preparation walk: restore Mac metadata.
constexpr int kRestoreMacAttr = 1;

// The sync id below which a restore of folder `node_id` takes its children:
// 0 while the folder lives (children at their newest versions), else the
// sync id of the deletion that is its newest version. 0 or -1.
[[nodiscard]] int GetChildCutoff(db::ViewDBInterface& view, uint64_t node_id, uint64_t* cutoff);

// A child of a folder as the restore walk takes it: the node and the sync id
// to restore it at (0: its newest version that is not a deletion).
struct ChildToRestore {
  db::Node node;
  uint64_t sync_id = 0;
};

// The children of folder `node_id` that a restore prepares, in the order it
// prepares them. With cut-off 0 the live children, by their newest version's
// time. Otherwise every child's newest version older than the cut-off, by
// that version's time, leaving out children whose version is a deletion (they
// were gone before the folder). 0 or -1.
[[nodiscard]] int ListChildrenToRestore(db::ViewDBInterface& view, uint64_t node_id, uint64_t cutoff,
                                        std::vector<ChildToRestore>* children);

// The number of nodes a restore of `node_id` prepares: the node itself and,
// for a folder, every node the walk below it visits. 0 or -1.
[[nodiscard]] int GetRestoreNodeCount(db::ViewDBInterface& view, uint64_t node_id, uint64_t* count);

// Prepares every node descriptor of `nodes` (a JSON array) inside `folder`.
[[nodiscard]] int PrepareNodes(db::ViewDBInterface& view, const std::string& folder, const Json::Value& nodes,
                               int flags, ZMX::Task* task);

// Prepares the children of the folder node `node_id`, already created at
// `path`, as ListChildrenToRestore lists them with `cutoff`.
[[nodiscard]] int PrepareSubDirNodes(db::ViewDBInterface& view, uint64_t node_id, const std::string& path, int flags,
                                     ZMX::Task* task, uint64_t cutoff = 0);

// Creates the folder parent/name at version `sync_id` of `node_id` with its
// metadata; `*chosen`, when given, receives the version used. 0, -1, or -2
// when the volume had no room for the folder or its ACL. Failures of its Mac
// metadata are logged and tolerated.
[[nodiscard]] int PrepareDirNode(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id,
                                 const std::string& parent, const std::string& name, int flags,
                                 db::Version* chosen = nullptr);

// The version (`node_id`, `sync_id`); for sync id 0 the newest version, or the
// one before it when the newest is a deletion. 0 or -1.
[[nodiscard]] int GetVersion(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id, db::Version* version);

}  // namespace restore
