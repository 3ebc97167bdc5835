/*
 * Reads the version database for the web API and shapes the answers as JSON. Each public function
 * holds DatabaseMutex for its whole run. Each one opens the view and node through OpenNode and
 * maps database return codes onto BrowseResult, which the API layer turns into HTTP statuses.
 */
#include "web/browse.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/version_db/version_db.h"
#include "web/database_lock.h"

namespace web {
namespace {

bool IsDeleted(const db::Version& version) { return (version.flags & db::kVersionDeleted) != 0; }

// Opens the view and finds `node` (or the root folder). kNotFound covers an
// unknown view as well as an unknown node: the caller has checked the view.
BrowseResult OpenNode(uint64_t view_id, std::optional<uint64_t> node_id, db::ViewDBInterface* view, db::Node* node) {
  if (db::Manager::GetViewDB(view_id, *view) < 0) return BrowseResult::kError;
  // With no node id, the root folder is looked up by the path "/".
  const int rc = node_id ? view->QueryNode(*node_id, node, 1) : view->QueryNode(std::string("/"), node, 1);
  if (rc == db::kNotFound) return BrowseResult::kNotFound;
  return rc < 0 ? BrowseResult::kError : BrowseResult::kOk;
}

// Precondition: versions is not empty, because the caller skips children without one. For versions
// of 100 bytes, then 250 bytes, then a deletion, it reports deleted true, size 250 and the
// deletion's mtime.
Json::Value ChildJson(const db::NodeHistory& child) {
  const db::Version& newest = child.versions.back();
  const db::Version* last_live = nullptr;
  for (auto it = child.versions.rbegin(); it != child.versions.rend(); ++it) {
    if (!IsDeleted(*it)) {
      last_live = &*it;
      break;
    }
  }
  Json::Value item;
  item["node_id"] = Json::UInt64(child.node.id);
  item["name"] = child.node.name;
  item["is_dir"] = (child.node.attr & db::kNodeFolder) != 0;
  item["deleted"] = IsDeleted(newest);
  // A child whose versions are all deletions reports size 0.
  item["size"] = Json::UInt64(last_live != nullptr ? last_live->size : 0);
  item["mtime"] = Json::UInt64(newest.mtime);
  return item;
}

}  // namespace

BrowseResult ListChildrenJson(uint64_t view_id, std::optional<uint64_t> node_id, Json::Value* out) {
  std::lock_guard<std::mutex> lock(DatabaseMutex());
  db::ViewDBInterface view;
  db::Node folder;
  const BrowseResult opened = OpenNode(view_id, node_id, &view, &folder);
  if (opened == BrowseResult::kNotFound && !node_id) {
    *out = Json::Value(Json::arrayValue);  // nothing committed yet: no root folder
    return BrowseResult::kOk;
  }
  if (opened != BrowseResult::kOk) return opened;
  // A node that is not a folder gives kNotFolder rather than an empty list.
  if ((folder.attr & db::kNodeFolder) == 0) return BrowseResult::kNotFolder;
  std::vector<db::NodeHistory> children;
  if (view.ListChildren(folder.id, &children) < 0) return BrowseResult::kError;
  // std::string < orders names byte by byte, so upper-case names sort before lower-case ones.
  std::sort(children.begin(), children.end(),
            [](const db::NodeHistory& a, const db::NodeHistory& b) { return a.node.name < b.node.name; });
  Json::Value list(Json::arrayValue);
  for (const db::NodeHistory& child : children) {
    if (!child.versions.empty()) list.append(ChildJson(child));
  }
  *out = std::move(list);
  return BrowseResult::kOk;
}

BrowseResult ListVersionsJson(uint64_t view_id, uint64_t node_id, Json::Value* out) {
  std::lock_guard<std::mutex> lock(DatabaseMutex());
  db::ViewDBInterface view;
  db::Node node;
  if (const BrowseResult opened = OpenNode(view_id, node_id, &view, &node); opened != BrowseResult::kOk) return opened;
  std::vector<db::Version> versions;
  if (view.ListVersion(node.id, &versions, 1) < 0) return BrowseResult::kError;
  Json::Value list(Json::arrayValue);
  // Walked backwards so the newest version comes first.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    Json::Value item;
    item["sync_id"] = Json::UInt64(it->sync_id);
    item["mtime"] = Json::UInt64(it->mtime);
    item["size"] = Json::UInt64(it->size);
    item["deleted"] = IsDeleted(*it);
    list.append(item);
  }
  *out = std::move(list);
  return BrowseResult::kOk;
}

BrowseResult CheckRestoreTarget(uint64_t view_id, uint64_t node_id, uint64_t sync_id) {
  std::lock_guard<std::mutex> lock(DatabaseMutex());
  db::ViewDBInterface view;
  db::Node node;
  if (const BrowseResult opened = OpenNode(view_id, node_id, &view, &node); opened != BrowseResult::kOk) return opened;
  // A sync id of 0 checks only that the node exists.
  if (sync_id == 0) return BrowseResult::kOk;
  db::Version version;
  const int rc = view.OpenVersion(node.id, sync_id, &version);
  if (rc == db::kNotFound) return BrowseResult::kNotFound;
  return rc < 0 ? BrowseResult::kError : BrowseResult::kOk;
}

}  // namespace web
