#include "restore/node_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "fsutil/fs_calls.h"
#include "restore/file_node.h"
#include "restore/outcome.h"
#include "restore/item_name.h"
#include "restore/privilege.h"
#include "restore/progress.h"
#include "restore/syslog_message.h"
#include "restore/view_owner.h"

namespace restore {
namespace {

using ull = unsigned long long;

// Folders get their times again once their subtree is complete: creating the
// children changed them after ApplyPrivilege had set them.
void RestoreFolderTimes(const std::string& path, const db::Version& version) { SetItemTimes(path, version.mtime); }

uint64_t ParseId(const Json::Value& value) {
  return value.isString() ? std::strtoull(value.asCString(), nullptr, 10) : 0;
}

}  // namespace

int GetChildCutoff(db::ViewDBInterface& view, uint64_t node_id, uint64_t* cutoff) {
  std::vector<db::Version> versions;
  if (view.ListVersion(node_id, &versions, 1) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d GetVersion: ListVersion Failed.\n");
    return -1;
  }
  const bool deleted = !versions.empty() && (versions.back().flags & db::kVersionDeleted) != 0;
  *cutoff = deleted ? versions.back().sync_id : 0;
  return 0;
}

int ListChildrenToRestore(db::ViewDBInterface& view, uint64_t node_id, uint64_t cutoff,
                          std::vector<ChildToRestore>* children) {
  children->clear();
  if (cutoff == 0) {
    db::SearchNodeFilter filter;
    filter.parent_id = node_id;
    filter.whole_subtree = false;
    filter.status_select = db::kSelectLive;
    filter.type_select = db::kSelectFilesAndDirs;
    filter.order_by = "mtime";
    filter.order = db::kOrderAscending;
    std::vector<db::Node> nodes;
    if (view.SearchNode(filter, &nodes) != 0) {
      RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareSubDirNodes: Fail to list sub nodes '%llu'\n", static_cast<ull>(node_id));
      return -1;
    }
    for (db::Node& node : nodes) children->push_back({std::move(node), 0});
    return 0;
  }
  std::vector<db::NodeHistory> histories;
  if (view.ListChildren(node_id, &histories) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareSubDirNodes: Fail to list sub nodes '%llu'\n", static_cast<ull>(node_id));
    return -1;
  }
  std::vector<std::pair<uint32_t, ChildToRestore>> chosen;  // by the chosen version's time
  for (db::NodeHistory& history : histories) {
    const db::Version* before = nullptr;  // versions come oldest first
    for (const db::Version& version : history.versions) {
      if (version.sync_id < cutoff) before = &version;
    }
    if (before == nullptr || (before->flags & db::kVersionDeleted)) continue;  // gone before the folder
    chosen.push_back({before->mtime, {std::move(history.node), before->sync_id}});
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });  // ties stay by node id
  for (auto& [mtime, child] : chosen) children->push_back(std::move(child));
  return 0;
}

namespace {

// Adds the nodes the walk visits below folder `node_id` to `*count`.
int CountBelow(db::ViewDBInterface& view, uint64_t node_id, uint64_t cutoff, uint64_t* count) {
  std::vector<ChildToRestore> children;
  if (ListChildrenToRestore(view, node_id, cutoff, &children) < 0) return -1;
  for (const ChildToRestore& child : children) {
    ++*count;
    if ((child.node.attr & db::kNodeFolder) && CountBelow(view, child.node.id, cutoff, count) < 0) return -1;
  }
  return 0;
}

}  // namespace

int GetRestoreNodeCount(db::ViewDBInterface& view, uint64_t node_id, uint64_t* count) {
  uint64_t cutoff = 0;
  uint64_t found = 1;  // the node itself
  if (GetChildCutoff(view, node_id, &cutoff) < 0 || CountBelow(view, node_id, cutoff, &found) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d Fail to get list node count for node: %llu.", static_cast<ull>(node_id));
    return -1;
  }
  *count = found;
  return 0;
}

int PrepareNodes(db::ViewDBInterface& view, const std::string& folder, const Json::Value& nodes, int flags,
                 ZMX::Task* task) {
  NameCounter names;
  for (const Json::Value& descriptor : nodes) {
    const bool is_dir = descriptor["is_dir"].asBool();
    std::string path = descriptor["path"].isString() ? descriptor["path"].asString() : "";
    const std::string given_name = descriptor["name"].isString() ? descriptor["name"].asString() : "";
    uint64_t node_id = 0;
    if (descriptor["node_id"].isNull()) {
      if (path.empty()) {
        RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: Invalid parameter.\n");
        return -1;
      }
      if (path.front() != '/') path.insert(0, "/");
      db::Node node;
      if (view.QueryNode(path, &node, 0) != 0) {
        RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: QueryNode(%s) failed", path.c_str());
        return -1;
      }
      node_id = node.id;
    } else {
      node_id = ParseId(descriptor["node_id"]);
    }
    const uint64_t sync_id = ParseId(descriptor["sync_id"]);
    const std::string name = names.Unique(given_name);

    if (is_dir) {
      db::Version version;
      if (int rc = PrepareDirNode(view, node_id, sync_id, folder, name, flags, &version); rc < 0) {
        if (rc == kNoSpace) RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: folder '%s' has insufficient space\n", folder.c_str());
        return PassUp(rc);
      }
      (void)IncreaseProgress(task);
      const std::string path_here = folder + "/" + name;
      uint64_t cutoff = 0;
      if (GetChildCutoff(view, node_id, &cutoff) < 0) return -1;
      const int rc = PrepareSubDirNodes(view, node_id, path_here, flags, task, cutoff);
      if (rc < 0) {
        if (rc == kNoSpace) RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: folder '%s' has insufficient space\n", folder.c_str());
        RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: Failed to PrepareSubDirNodes '%llu'.\n", static_cast<ull>(node_id));
        return PassUp(rc);
      }
      RestoreFolderTimes(path_here, version);
    } else {
      const int rc = PrepareFileNode(view, node_id, sync_id, folder, name, flags);
      if (rc < 0) {
        if (rc == kNoSpace) RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: folder '%s' has insufficient space\n", folder.c_str());
        RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: Failed to PrepareFileNode '%llu'.\n", static_cast<ull>(node_id));
        return PassUp(rc);
      }
      (void)IncreaseProgress(task);
    }
  }
  return 0;
}

int PrepareSubDirNodes(db::ViewDBInterface& view, uint64_t node_id, const std::string& path, int flags,
                       ZMX::Task* task, uint64_t cutoff) {
  std::vector<ChildToRestore> children;
  if (ListChildrenToRestore(view, node_id, cutoff, &children) < 0) return -1;
  NameCounter names;
  for (const ChildToRestore& entry : children) {
    const db::Node& child = entry.node;
    const std::string name = names.Unique(child.name);
    const auto child_id = static_cast<ull>(child.id);
    if (child.attr & db::kNodeFolder) {
      db::Version version;
      if (int rc = PrepareDirNode(view, child.id, entry.sync_id, path, name, flags, &version); rc < 0) {
        RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareSubDirNodes: Failed to PrepareDirNode '%llu'.\n", child_id);
        return PassUp(rc);
      }
      (void)IncreaseProgress(task);
      const std::string child_path = path + "/" + name;
      const int rc = PrepareSubDirNodes(view, child.id, child_path, flags, task, cutoff);
      if (rc < 0) {
        RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareSubDirNodes: Failed to PrepareSubDirNodes '%llu': rc = %d\n", child_id, rc);
        return PassUp(rc);
      }
      RestoreFolderTimes(child_path, version);
    } else {
      const int rc = PrepareFileNode(view, child.id, entry.sync_id, path, name, flags);
      if (rc < 0) {
        RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareSubDirNodes: Failed to PrepareFileNode '%llu': rc = %d.\n", child_id, rc);
        return PassUp(rc);
      }
      (void)IncreaseProgress(task);
    }
  }
  return 0;
}

int PrepareDirNode(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id, const std::string& parent,
                   const std::string& name, int flags, db::Version* chosen) {
  const std::string full_path = parent + "/" + name;
  if (!IsValidPath(full_path) || !IsSingleComponent(name)) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: path traversal problem '%s'\n", full_path.c_str());
    return -1;
  }
  db::Version version;
  if (GetVersion(view, node_id, sync_id, &version) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: Get node version failed (%llu, %llu)\n", static_cast<ull>(node_id),
                   static_cast<ull>(sync_id));
    return -1;
  }
  if ((version.flags & db::kVersionFolder) == 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: not a dir node (%llu, %llu)\n", static_cast<ull>(node_id),
                   static_cast<ull>(sync_id));
    return -1;
  }
  if (access(parent.c_str(), F_OK) != 0 && fs_mkdir(parent.c_str(), 0755) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: Failed to make @tmp at path (%s)\n", parent.c_str());
    return CodeOfErrno(err);
  }
  if (const int rc = CreateDirectory(full_path); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: CreateDirecotry failed (%s)\n", full_path.c_str());
    return rc;
  }
  if ((flags & kRestoreMacAttr) && !version.mac_attr.empty()) {
    const ViewOwner* owner = nullptr;
    if (GetViewOwner(view, "PrepareDirNode", &owner) < 0) return -1;
    FileOpStatus status;
    // A folder's Mac metadata is tolerated whatever went wrong, a full volume
    // included: the walk goes on with what could be written.
    (void)RestoreMacMetadata("PrepareDirNode", *owner, version, parent, full_path, &status);
  }
  if (const int rc = ApplyPrivilege(full_path, version); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: Failed to ApplyPrivilege '%s'\n", parent.c_str());
    return rc;
  }
  if (chosen) *chosen = version;
  return 0;
}

int GetVersion(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id, db::Version* version) {
  if (sync_id != 0) {
    if (view.OpenVersion(node_id, sync_id, version) < 0) {
      RESTORE_SYSLOG(kUiUtil, "%s:%d GetVersion: OpenVersion(%llu, %llu) failed", static_cast<ull>(node_id),
                     static_cast<ull>(sync_id));
      return -1;
    }
    return 0;
  }
  std::vector<db::Version> versions;
  if (view.ListVersion(node_id, &versions, 1) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d GetVersion: ListVersion Failed.\n");
    return -1;
  }
  if (versions.empty()) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d GetVersion: versions empty.\n");
    return -1;
  }
  if (versions.size() == 1 && (versions[0].flags & db::kVersionDeleted)) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d GetVersion: Only deleted version.\n");
    return -1;
  }
  const db::Version& newest = versions.back();
  *version = (newest.flags & db::kVersionDeleted) ? versions[versions.size() - 2] : newest;
  return 0;
}

}  // namespace restore
