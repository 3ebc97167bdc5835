// The administrator's side of the version repository: committing real files
// and folders as new versions the way the sync server receives them,
// deletions, the history of a view, and a check of every stored version.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace repo {

struct CommitOptions {
  std::string apple_double;  // Mac metadata of the top item; empty: its side files
  std::string acl;           // ACL text of the top item when has_acl
  bool has_acl = false;
};

// One node that received a version.
struct CommitRecord {
  uint64_t view_id = 0;
  uint64_t node_id = 0;
  uint64_t sync_id = 0;
  std::string path;
  bool is_dir = false;
};
Json::Value ToJson(const CommitRecord& record);

// Work done so far of a long command, for a person watching it.
struct Progress {
  uint64_t items_done = 0;
  uint64_t items_total = 0;  // 0 while unknown
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
};
using ProgressFn = std::function<void(const Progress&)>;
using RecordFn = std::function<void(const CommitRecord&)>;

// `owner` names an account, or "@" and a share. Every node of `local` (a
// file, or a folder and its tree) whose content or metadata changed gets a
// new version at `view_path`. The tree is read beneath descriptors opened
// without following links (links below `local` are not versioned), and a
// file is stored exactly as it was read and digested. Nodes are committed in
// batches, one transaction each; `on_record` hears of each version once its
// batch is committed, and `progress` (may be empty; then no totals are
// counted) after each item. Returns 0, or -1 with `*error` set, which names
// the file concerned and says when the volume is full; batches committed
// before a failure stay.
[[nodiscard]] int CommitTree(const std::string& owner, const std::string& local, const std::string& view_path,
                             const CommitOptions& options, const RecordFn& on_record, const ProgressFn& progress,
                             std::string* error);

// A deletion version for the node at `view_path` and every live node below.
[[nodiscard]] int DeleteTree(const std::string& owner, const std::string& view_path,
                             std::vector<CommitRecord>* records, std::string* error);

// One JSON object per version of every node at and below `view_path`.
[[nodiscard]] int ListHistory(const std::string& owner, const std::string& view_path, std::vector<Json::Value>* lines,
                              std::string* error);

struct VerifySummary {
  uint64_t checked = 0;
  uint64_t matched = 0;
  std::vector<std::string> failures;  // "path@sync_id: reason"
};

// Rebuilds every stored file version of the owner's view and compares it with
// the digest recorded at commit; `progress` (may be empty) hears after each
// version. 0 (see the summary) or -1 with `*error`.
[[nodiscard]] int VerifyOwner(const std::string& owner, const ProgressFn& progress, VerifySummary* summary,
                              std::string* error);

}  // namespace repo
