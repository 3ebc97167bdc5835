// Deletions, the history of a view and the check of every stored version.
#include <cstdio>
#include <ctime>

#include "fsutil/fs_calls.h"
#include "platform/version_db/portable_mode.h"
#include "repo/repo_commit.h"
#include "repo/repo_owner.h"
#include "store/file_op_status.h"
#include "store/patch_file.h"

namespace repo {

// Marks the node at `view_path` and every node below it as deleted, all within one view
// transaction. A failure on any node drops the whole transaction, so no deletion is kept.
// `*records` is extended only after the commit succeeds.
int DeleteTree(const std::string& owner_name, const std::string& view_path, std::vector<CommitRecord>* records,
               std::string* error) {
  Owner owner;
  if (OpenOwner(owner_name, &owner, error) < 0) return -1;
  std::vector<db::Node> nodes;
  // Unlike ListHistory, an empty subtree is an error here, even at "/".
  if (!IsViewPath(view_path) || owner.view.ListSubtree(view_path, &nodes) < 0 || nodes.empty()) {
    *error = "no node " + view_path;
    return -1;
  }
  if (owner.view.BeginBatch() < 0) {
    *error = "cannot start a transaction on the view database";
    return -1;
  }
  std::vector<CommitRecord> made;
  for (const db::Node& node : nodes) {
    std::vector<db::Version> versions;
    if (owner.view.ListVersion(node.id, &versions, 1) < 0) {
      *error = "cannot read the versions of " + node.path;
      (void)owner.view.EndBatch(false);
      return -1;
    }
    // Nodes with no versions, or whose last version is already a deletion, get nothing. Running
    // DeleteTree twice therefore adds no second deletion.
    if (versions.empty() || (versions.back().flags & db::kVersionDeleted)) continue;
    db::Version deletion;
    deletion.node_id = node.id;
    // The deletion keeps the folder flag and the last version's owner and mode. Its mtime is the
    // time of deletion, not a file time.
    deletion.flags = db::kVersionDeleted | (versions.back().flags & db::kVersionFolder);
    deletion.mtime = static_cast<uint32_t>(time(nullptr));
    deletion.uid = versions.back().uid;
    deletion.gid = versions.back().gid;
    deletion.mode = versions.back().mode;
    if (owner.view.AddVersion(&deletion) < 0) {
      *error = "cannot record the deletion of " + node.path;
      (void)owner.view.EndBatch(false);
      return -1;
    }
    // `sync_id` is read back from `deletion` after AddVersion has taken it by pointer.
    made.push_back({owner.user.view_id, node.id, deletion.sync_id, node.path, (node.attr & db::kNodeFolder) != 0});
  }
  if (owner.view.EndBatch(true) < 0) {
    *error = "cannot commit to the view database";
    return -1;
  }
  // Appends to what the caller already holds rather than replacing it.
  records->insert(records->end(), made.begin(), made.end());
  return 0;
}

// Read-only: no transaction is opened, and each node's versions are listed in the order
// ListVersion gives them.
int ListHistory(const std::string& owner_name, const std::string& view_path, std::vector<Json::Value>* lines,
                std::string* error) {
  Owner owner;
  if (OpenOwner(owner_name, &owner, error) < 0) return -1;
  std::vector<db::Node> nodes;
  if (!IsViewPath(view_path) || owner.view.ListSubtree(view_path, &nodes) < 0) {
    *error = "cannot list " + view_path;
    return -1;
  }
  if (nodes.empty() && view_path != "/") {  // an empty view has no root node yet
    *error = "no node " + view_path;
    return -1;
  }
  for (const db::Node& node : nodes) {
    std::vector<db::Version> versions;
    if (owner.view.ListVersion(node.id, &versions, 1) < 0) {
      *error = "cannot read the versions of " + node.path;
      return -1;
    }
    for (const db::Version& v : versions) {
      char mode[16];
      // "%04o" pads to four octal digits, so permission bits 0644 print as "0644" and 04755 as
      // "4755".
      std::snprintf(mode, sizeof mode, "%04o", db::PortableModeToPosix(v.mode));
      Json::Value line;
      line["node_id"] = Json::UInt64(node.id);
      line["path"] = node.path;
      line["sync_id"] = Json::UInt64(v.sync_id);
      line["flags"] = Json::UInt64(v.flags);
      line["size"] = Json::UInt64(v.size);
      line["mtime"] = v.mtime;
      line["mode"] = mode;
      lines->push_back(line);
    }
  }
  return 0;
}

// Works in two passes. The first collects the versions that have content and sums their sizes, so
// progress has totals from the start. The second rebuilds each one from its basis and patches and
// compares it with the MD4 recorded at commit. A version that fails only adds to
// `summary->failures`; -1 comes only from failing to list the view.
int VerifyOwner(const std::string& owner_name, const ProgressFn& progress, VerifySummary* summary,
                std::string* error) {
  Owner owner;
  if (OpenOwner(owner_name, &owner, error) < 0) return -1;
  std::vector<db::Node> nodes;
  if (owner.view.ListSubtree("/", &nodes) < 0) {
    *error = "cannot list the view";
    return -1;
  }
  // The stored versions to check, first counted for the progress.
  struct Stored {
    std::string name;
    db::Version version;
  };
  std::vector<Stored> stored;
  Progress done;
  for (const db::Node& node : nodes) {
    std::vector<db::Version> versions;
    if (owner.view.ListVersion(node.id, &versions, 1) < 0) {
      *error = "cannot read the versions of " + node.path;
      return -1;
    }
    for (db::Version& v : versions) {
      // Versions with content id 0 have no stored bytes to rebuild and are neither counted nor
      // checked.
      if (v.content_id == 0) continue;
      done.bytes_total += v.size;
      stored.push_back({node.path + "@" + std::to_string(v.sync_id), std::move(v)});
    }
  }
  done.items_total = stored.size();
  for (const Stored& s : stored) {
    const db::Version& v = s.version;
    ++summary->checked;
    // The store is looked up per version by `store_uuid`, because CommitContent can keep an
    // earlier version's content together with that version's store uuid.
    db::FileDBInterface store;
    std::string basis, rebuilt, digest;
    std::vector<std::string> patches;
    FileOpStatus status;
    if (db::Manager::GetFileDB(v.store_uuid, store, false, "") < 0 ||
        store.GetPatchFiles(v.content_id, &basis, &patches) < 0) {
      summary->failures.push_back(s.name + ": not in the content store");
    } else if (PatchFile(&status, basis, patches, owner.key, owner.tmp, &rebuilt, &digest) < 0) {
      summary->failures.push_back(s.name + ": cannot be rebuilt" +
                                  (status.error == kFileOpNoSpace ? " (the volume of " + owner.tmp + " is full)" : ""));
    } else {
      (void)fs_unlink(rebuilt.c_str());  // a scratch copy; the next open sweeps what stays
      if (digest != v.md4) {
        summary->failures.push_back(s.name + ": digest differs");
      } else {
        ++summary->matched;
      }
    }
    // Counted for failures too, so `items_done` ends equal to `items_total`.
    ++done.items_done;
    done.bytes_done += v.size;
    if (progress) progress(done);
  }
  return 0;
}

}  // namespace repo
