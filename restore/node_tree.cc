/*
 * Rebuilds requested view nodes under a download folder. PrepareNodes resolves each JSON
 * descriptor to a node and version. It then either prepares one file or recurses through
 * PrepareFolderTree and PrepareSubDirNodes, which list children with ListChildrenToRestore, create
 * folders with PrepareDirNode and files with PrepareFileNode, and count each in the task's
 * progress. GetRestoreNodeCount walks the same listing beforehand to give the total and the file
 * contents in walk order, which a prefetch hands back through Take. A folder's cutoff is computed
 * once at the top and passed down unchanged.
 */
#include "restore/node_tree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "restore/content_prefetch.h"
#include "restore/file_node.h"
#include "restore/folder_handle.h"
#include "restore/outcome.h"
#include "restore/item_name.h"
#include "restore/privilege.h"
#include "restore/progress.h"
#include "restore/syslog_message.h"
#include "restore/view_owner.h"

namespace restore {
namespace {

using ull = unsigned long long;

// Ids arrive as decimal strings. Other JSON types, and strings that strtoull cannot read, give 0,
// which as a sync id means the newest version.
uint64_t ParseId(const Json::Value& value) {
  return value.isString() ? std::strtoull(value.asCString(), nullptr, 10) : 0;
}

// Prepares the folder node `node_id` as `name` of `parent` at `version`, then
// its subtree with `cutoff`, counting the folder's progress between the two.
// Folders get their times again once their subtree is complete: creating the
// children changed them after ApplyPrivilege had set them.
int PrepareFolderTree(db::ViewDBInterface& view, uint64_t node_id, const db::Version& version, const DirFd& parent,
                      const std::string& name, int flags, ZMX::Task* task, uint64_t cutoff,
                      ContentPrefetch* prefetch) {
  DirFd folder;
  if (int rc = PrepareDirNode(view, version, parent, name, flags, &folder); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareSubDirNodes: Failed to PrepareDirNode '%llu'.\n", static_cast<ull>(node_id));
    return PassUp(rc);
  }
  (void)IncreaseProgress(task);
  if (int rc = PrepareSubDirNodes(view, node_id, folder, flags, task, cutoff, prefetch); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareSubDirNodes: Failed to PrepareSubDirNodes '%llu': rc = %d\n",
                   static_cast<ull>(node_id), rc);
    return PassUp(rc);
  }
  SetItemTimes(folder.fd(), version.mtime);
  return 0;
}

// Prepares the file node `node_id` as `name` of `parent` at `version`, from
// the stored files `found` when given, and counts its progress.
int PrepareFile(db::ViewDBInterface& view, uint64_t node_id, const db::Version& version, const DirFd& parent,
                const std::string& name, int flags, ZMX::Task* task, const StoredContent* found = nullptr) {
  if (int rc = PrepareFileNode(view, version, parent, name, flags, found); rc < 0) {
    if (rc == kNoSpace) RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: '%s' has insufficient space\n", name.c_str());
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareSubDirNodes: Failed to PrepareFileNode '%llu': rc = %d.\n",
                   static_cast<ull>(node_id), rc);
    return PassUp(rc);
  }
  (void)IncreaseProgress(task);
  return 0;
}

// Adds the nodes the walk visits below folder `node_id` to `*count`, and
// the contents of its files in the order it takes them to `*contents`.
int CountBelow(db::ViewDBInterface& view, uint64_t node_id, uint64_t cutoff, uint64_t* count,
               ContentList* contents) {
  // This uses the same listing and cutoff as PrepareSubDirNodes, so the count and the order of the
  // contents match the preparation walk.
  std::vector<ChildToRestore> children;
  if (ListChildrenToRestore(view, node_id, cutoff, &children) < 0) return -1;
  for (const ChildToRestore& child : children) {
    ++*count;
    if (!(child.node.attr & db::kNodeFolder)) {
      contents->Add(child.version);
    } else if (CountBelow(view, child.node.id, cutoff, count, contents) < 0) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

int GetChildCutoff(db::ViewDBInterface& view, uint64_t node_id, uint64_t* cutoff) {
  std::vector<db::Version> versions;
  if (view.ListVersion(node_id, &versions, 1) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d GetVersion: ListVersion Failed.\n");
    return -1;
  }
  // An empty list is treated as live and gives cutoff 0 rather than failing. Only the newest entry
  // is looked at.
  const bool deleted = !versions.empty() && (versions.back().flags & db::kVersionDeleted) != 0;
  *cutoff = deleted ? versions.back().sync_id : 0;
  return 0;
}

int ListChildrenToRestore(db::ViewDBInterface& view, uint64_t node_id, uint64_t cutoff,
                          std::vector<ChildToRestore>* children) {
  children->clear();
  std::vector<db::NodeVersion> found;
  if (view.ListChildVersions(node_id, cutoff, &found) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareSubDirNodes: Fail to list sub nodes '%llu'\n", static_cast<ull>(node_id));
    return -1;
  }
  children->reserve(found.size());
  // Moves each record out of the query result, which is dropped on return.
  for (db::NodeVersion& child : found) children->push_back({std::move(child.node), std::move(child.version)});
  return 0;
}

int GetRestoreNodeCount(db::ViewDBInterface& view, uint64_t node_id, uint64_t* count, ContentList* contents) {
  uint64_t cutoff = 0;
  uint64_t found = 1;  // the node itself
  // Results go into locals and are copied out only on success, so a failed count leaves both
  // *count and *contents untouched.
  ContentList listed;
  if (GetChildCutoff(view, node_id, &cutoff) < 0 || CountBelow(view, node_id, cutoff, &found, &listed) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d Fail to get list node count for node: %llu.", static_cast<ull>(node_id));
    return -1;
  }
  *count = found;
  if (contents) *contents = std::move(listed);
  return 0;
}

int PrepareNodes(db::ViewDBInterface& view, const DirFd& folder, const Json::Value& nodes, int flags,
                 ZMX::Task* task, ContentPrefetch* prefetch) {
  // One counter serves the whole array, so repeated top-level names are numbered just like
  // siblings in a folder.
  NameCounter names;
  for (const Json::Value& descriptor : nodes) {
    const bool is_dir = descriptor["is_dir"].asBool();
    std::string path = descriptor["path"].isString() ? descriptor["path"].asString() : "";
    const std::string given_name = descriptor["name"].isString() ? descriptor["name"].asString() : "";
    uint64_t node_id = 0;
    // Without a node_id, the node is found by its path, made absolute first: "docs/a.txt" is
    // queried as "/docs/a.txt".
    if (descriptor["node_id"].isNull()) {
      if (path.empty()) {
        RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: Invalid parameter.\n");
        return -1;
      }
      if (path.front() != '/') path = "/" + path;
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
    db::Version version;
    if (GetVersion(view, node_id, sync_id, &version) < 0) {
      RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: Get node version failed (%llu, %llu)\n", static_cast<ull>(node_id),
                     static_cast<ull>(sync_id));
      return -1;
    }
    uint64_t cutoff = 0;
    // Only folders need a cutoff, because their children are chosen by it. A file is prepared from
    // its own version alone.
    if (is_dir && GetChildCutoff(view, node_id, &cutoff) < 0) return -1;
    const int rc = is_dir ? PrepareFolderTree(view, node_id, version, folder, name, flags, task, cutoff, prefetch)
                          : PrepareFile(view, node_id, version, folder, name, flags, task);
    if (rc < 0) {
      RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareNodes: Failed to prepare '%llu'.\n", static_cast<ull>(node_id));
      return rc;
    }
  }
  return 0;
}

int PrepareSubDirNodes(db::ViewDBInterface& view, uint64_t node_id, const DirFd& folder, int flags,
                       ZMX::Task* task, uint64_t cutoff, ContentPrefetch* prefetch) {
  std::vector<ChildToRestore> children;
  if (ListChildrenToRestore(view, node_id, cutoff, &children) < 0) return -1;
  NameCounter names;
  for (const ChildToRestore& child : children) {
    // Names are numbered per folder in listing order, so which sibling keeps the bare name follows
    // ListChildrenToRestore's order.
    const std::string name = names.Unique(child.node.name);
    if (child.node.attr & db::kNodeFolder) {
      if (int rc = PrepareFolderTree(view, child.node.id, child.version, folder, name, flags, task, cutoff, prefetch);
          rc < 0) {
        return rc;
      }
      continue;
    }
    StoredContent found;
    // Take is asked only for files, in the order CountBelow listed them. Without a prefetch, or on
    // a miss, PrepareFileNode finds the stored files itself.
    const bool is_found = prefetch != nullptr && prefetch->Take(child.version, &found);
    if (int rc = PrepareFile(view, child.node.id, child.version, folder, name, flags, task, is_found ? &found : nullptr);
        rc < 0) {
      return rc;
    }
  }
  return 0;
}

int PrepareDirNode(db::ViewDBInterface& view, const db::Version& version, const DirFd& parent,
                   const std::string& name, int flags, DirFd* made) {
  // The name must be a single component with no ".", "..", "/" or reserved character, so the
  // folder cannot land outside parent.
  if (!IsValidPath(name) || !IsSingleComponent(name)) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: path traversal problem '%s'\n", name.c_str());
    return -1;
  }
  // A file version reaching this point is refused rather than made into a folder.
  if ((version.flags & db::kVersionFolder) == 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: not a dir node (%llu, %llu)\n", static_cast<ull>(version.node_id),
                   static_cast<ull>(version.sync_id));
    return -1;
  }
  // Made as root's, mode 0777 less the umask, until ApplyPrivilege gives it
  // its own.
  if (parent.MakeDir(name.c_str(), 0777) != 0 || parent.OpenDir(name.c_str(), made) != 0) {
    // errno is saved before the log call and strerror, which may change it, so CodeOfErrno still
    // sees the failed call's value.
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: CreateDirecotry failed (%s). %s\n", name.c_str(), strerror(err));
    return CodeOfErrno(err);
  }
  // Mac metadata is written only when the flag asks for it and the version carries some. The paths
  // name both folders through the parent's open descriptor.
  if ((flags & kRestoreMacAttr) && !version.mac_attr.empty()) {
    const ViewOwner* owner = nullptr;
    if (GetViewOwner(view, "PrepareDirNode", &owner) < 0) return -1;
    FileOpStatus status;
    // A folder's Mac metadata is tolerated whatever went wrong, a full volume
    // included: the walk goes on with what could be written.
    (void)RestoreMacMetadata("PrepareDirNode", *owner, version, DescriptorPath(parent), DescriptorPath(parent, name),
                             &status);
  }
  // Privileges are applied through the folder's own descriptor after the Mac metadata, and a
  // failure here fails the node.
  if (const int rc = ApplyPrivilege(made->fd(), version); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareDirNode: Failed to ApplyPrivilege '%s'\n", name.c_str());
    return rc;
  }
  return 0;
}

int GetVersion(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id, db::Version* version) {
  // A nonzero sync id is opened as given, with no deletion check here; only sync id 0 chooses a
  // version.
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
  // A lone deletion has no earlier version to fall back on.
  if (versions.size() == 1 && (versions[0].flags & db::kVersionDeleted)) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d GetVersion: Only deleted version.\n");
    return -1;
  }
  const db::Version& newest = versions.back();
  *version = (newest.flags & db::kVersionDeleted) ? versions[versions.size() - 2] : newest;
  return 0;
}

}  // namespace restore
