// The browsing side of the web page: a folder's children at their newest
// state (deleted ones included) and a node's history, as JSON for the API,
// and the check of a restore target.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>

namespace web {

enum class BrowseResult { kOk, kNotFound, kNotFolder, kError };

// [{"node_id","name","is_dir","deleted","size","mtime"}] for the children of
// folder `node` of view `view_id` (its root when absent), by name. A deleted
// child reports the size of its last version that was not a deletion and
// the time of its deletion.
[[nodiscard]] BrowseResult ListChildrenJson(uint64_t view_id, std::optional<uint64_t> node, Json::Value* out);

// [{"sync_id","mtime","size","deleted"}] of node `node_id`, newest first.
[[nodiscard]] BrowseResult ListVersionsJson(uint64_t view_id, uint64_t node_id, Json::Value* out);

// Whether node `node_id` of the view exists and, for a sync id other than 0,
// has that version (kNotFound otherwise).
[[nodiscard]] BrowseResult CheckRestoreTarget(uint64_t view_id, uint64_t node_id, uint64_t sync_id);

}  // namespace web
