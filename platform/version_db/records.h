// Records of the version database: nodes of a view, versions of a node,
// activity-log entries and the filter of node searches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace db {

// Attribute flags of a node and flags of a version.
constexpr uint64_t kNodeFolder = 2;
constexpr uint64_t kVersionDeleted = 1;
constexpr uint64_t kVersionFolder = 2;

// One node of a view: a file or a folder. `path` begins with "/"; the
// view's root folder is the node with path "/" and parent 0.
struct Node {
  uint64_t id = 0;
  uint64_t parent_id = 0;
  uint64_t attr = 0;  // kNodeFolder for a folder
  std::string name;
  std::string path;
};

// One version of a node, as committed.
struct Version {
  uint64_t node_id = 0;
  uint64_t sync_id = 0;
  uint64_t flags = 0;      // kVersionDeleted, kVersionFolder
  std::string store_uuid;  // content store of a file version
  uint64_t content_id = 0;
  uint32_t mtime = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;       // portable encoding: one octal digit per hex digit
  std::string mac_attr;    // marker; empty when the node has no Mac metadata
  std::string mac_store_id;
  uint64_t mac_content_id = 0;
  std::string acl;         // ACL text; empty when none
  uint64_t size = 0;       // content size of a file version
  std::string md4;         // 32 lowercase hex digits of the content's MD4
};

// A node with its versions, oldest first.
struct NodeHistory {
  Node node;
  std::vector<Version> versions;
};

// A node with the one version of it that a query chose.
struct NodeVersion {
  Node node;
  Version version;
};

// Activity-log record.
struct Log {
  uint32_t event_type = 0;
  uint32_t uid = 0;
  std::string username;
  uint64_t view_id = 0;
  std::string owner_name;
  uint32_t owner_type = 0;
  std::vector<std::string> paths;
  std::vector<std::string> values;
};

// Selection codes of SearchNodeFilter.
constexpr int kSelectLive = 12;       // nodes whose newest version is not a deletion
constexpr int kSelectFilesAndDirs = 3;
// Order codes.
constexpr int kOrderNone = 0;
constexpr int kOrderDescending = 1;
constexpr int kOrderAscending = 2;

// What CountNode and SearchNode look for: the children of `parent_id`, or
// its whole subtree, that satisfy both selection codes, in the given order
// ("mtime": the newest version's modification time; ties by node id).
struct SearchNodeFilter {
  uint64_t parent_id = 0;
  bool whole_subtree = false;
  int status_select = 0;
  int type_select = 0;
  std::string order_by;
  int order = kOrderNone;
  int offset = 0;
  int limit = 0;  // 0: no limit
};

}  // namespace db
