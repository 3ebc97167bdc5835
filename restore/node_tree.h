// Node tree preparation: rebuilds the requested node, a file or a whole
// folder tree, inside the download folder at the right versions, with unique
// sibling names, and counts progress. Results: 0, -1, or kNoSpace (-2) when the
// destination lacks space.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fsutil/dir_fd.h"
#include "platform/version_db/records.h"
#include "platform/version_db/version_db.h"

namespace ZMX {
class Task;
}

namespace restore {

class ContentList;
class ContentPrefetch;

// Flag bit of the preparation walk: restore Mac metadata.
constexpr int kRestoreMacAttr = 1;

// The sync id below which a restore of folder `node_id` takes its children:
// 0 while the folder lives (children at their newest versions), else the
// sync id of the deletion that is its newest version. 0 or -1.
[[nodiscard]] int GetChildCutoff(db::ViewDBInterface& view, uint64_t node_id, uint64_t* cutoff);

// A child of a folder as the restore walk takes it: the node and the version
// to restore it at.
struct ChildToRestore {
  db::Node node;
  db::Version version;
};

// The children of folder `node_id` that a restore prepares, in the order it
// prepares them, each with its version, in one query. With cut-off 0 the live
// children at their newest versions, by that version's time. Otherwise every
// child's newest version older than the cut-off, by that version's time,
// leaving out children whose version is a deletion (they were gone before
// the folder). Ties by node id. 0 or -1.
[[nodiscard]] int ListChildrenToRestore(db::ViewDBInterface& view, uint64_t node_id, uint64_t cutoff,
                                        std::vector<ChildToRestore>* children);

// The number of nodes a restore of `node_id` prepares: the node itself and,
// for a folder, every node the walk below it visits; `*contents`, when
// given, receives the contents of the files below it in the order the walk
// takes them. 0 or -1.
[[nodiscard]] int GetRestoreNodeCount(db::ViewDBInterface& view, uint64_t node_id, uint64_t* count,
                                      ContentList* contents = nullptr);

// Prepares every node descriptor of `nodes` (a JSON array) inside `folder`.
// `prefetch`, when given, reads ahead the contents that GetRestoreNodeCount
// listed for the (one) folder of `nodes`, and hears of each file the walk takes.
[[nodiscard]] int PrepareNodes(db::ViewDBInterface& view, const DirFd& folder, const Json::Value& nodes, int flags,
                               ZMX::Task* task, ContentPrefetch* prefetch = nullptr);

// Prepares the children of the folder node `node_id`, already created and
// open as `folder`, as ListChildrenToRestore lists them with `cutoff`.
[[nodiscard]] int PrepareSubDirNodes(db::ViewDBInterface& view, uint64_t node_id, const DirFd& folder, int flags,
                                     ZMX::Task* task, uint64_t cutoff = 0, ContentPrefetch* prefetch = nullptr);

// Creates the folder `name` of `parent` at the folder version `version`
// with its metadata and opens it into `*made`. 0, -1, or -2 when the volume
// had no room for the folder or its ACL. Failures of its Mac metadata are
// logged and tolerated.
[[nodiscard]] int PrepareDirNode(db::ViewDBInterface& view, const db::Version& version, const DirFd& parent,
                                 const std::string& name, int flags, DirFd* made);

// The version (`node_id`, `sync_id`); for sync id 0 the newest version, or the
// one before it when the newest is a deletion. 0 or -1.
[[nodiscard]] int GetVersion(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id, db::Version* version);

}  // namespace restore
