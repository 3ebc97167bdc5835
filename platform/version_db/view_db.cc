// Queries and updates of one view's nodes and versions.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fsutil/logger.h"
#include "platform/version_db/sqlite_db.h"
#include "platform/version_db/version_db.h"

namespace db {
namespace {

// Component name passed to every error log in this file.
constexpr char kComponent[] = "version_db_debug";

// Flags of the node's newest version by sync id, not by mtime, and NULL when the node has no
// version; it is embedded as a correlated subquery wherever a node's current state is needed.
constexpr char kNewestFlags[] =
    "(SELECT v.flags FROM version v WHERE v.node_id = node.id ORDER BY v.sync_id DESC LIMIT 1)";
constexpr char kNewestMtime[] =
    "(SELECT v.mtime FROM version v WHERE v.node_id = node.id ORDER BY v.sync_id DESC LIMIT 1)";
// The column order here fixes the indexes ReadVersion reads, offsets 0 to 14, and matches the
// column list of the insert in AddVersion.
constexpr char kVersionColumns[] =
    "node_id, sync_id, flags, store_uuid, content_id, mtime, uid, gid, mode, mac_attr, mac_store_id,"
    " mac_content_id, acl, size, md4";

// The comma-separated `columns` each with `table` ("v.") before it.
std::string Qualified(std::string_view columns, std::string_view table) {
  // Example: the columns "node_id, sync_id" with "v." give "v.node_id, v.sync_id". Spaces after
  // each comma are dropped, and the rest of the text is taken as the last piece once no comma is
  // left.
  std::string out;
  while (!columns.empty()) {
    const size_t comma = columns.find(',');
    std::string_view column = columns.substr(0, comma);
    while (!column.empty() && column.front() == ' ') column.remove_prefix(1);
    out += (out.empty() ? "" : ", ") + std::string(table) + std::string(column);
    columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 1);
  }
  return out;
}

// Expects id, parent_id, attr, name and path as columns 0 to 4, the order every node SELECT in
// this file starts with.
Node ReadNode(const Statement& stmt) {
  Node node;
  node.id = static_cast<uint64_t>(stmt.Int(0));
  node.parent_id = static_cast<uint64_t>(stmt.Int(1));
  node.attr = static_cast<uint64_t>(stmt.Int(2));
  node.name = stmt.Text(3);
  node.path = stmt.Text(4);
  return node;
}

// The version whose kVersionColumns start at column `first`.
Version ReadVersion(const Statement& stmt, int first = 0) {
  Version v;
  v.node_id = static_cast<uint64_t>(stmt.Int(first + 0));
  v.sync_id = static_cast<uint64_t>(stmt.Int(first + 1));
  v.flags = static_cast<uint64_t>(stmt.Int(first + 2));
  v.store_uuid = stmt.Text(first + 3);
  v.content_id = static_cast<uint64_t>(stmt.Int(first + 4));
  v.mtime = static_cast<uint32_t>(stmt.Int(first + 5));
  v.uid = static_cast<uint32_t>(stmt.Int(first + 6));
  v.gid = static_cast<uint32_t>(stmt.Int(first + 7));
  v.mode = static_cast<uint32_t>(stmt.Int(first + 8));
  v.mac_attr = stmt.Text(first + 9);
  v.mac_store_id = stmt.Text(first + 10);
  v.mac_content_id = static_cast<uint64_t>(stmt.Int(first + 11));
  v.acl = stmt.Text(first + 12);
  v.size = static_cast<uint64_t>(stmt.Int(first + 13));
  v.md4 = stmt.Text(first + 14);
  return v;
}

// The WHERE clause and parameters of a filter; fixed SQL text only.
struct FilterQuery {
  // `where` uses ?1 for the subtree prefix, ?2 for the parent id and ?3 for type_select. `order`
  // holds the ORDER BY text, and `prefix` stays empty outside subtree mode.
  std::string where;
  std::string order;
  std::string prefix;
};

int BuildFilter(SqliteDb& db, const SearchNodeFilter& filter, FilterQuery* query) {
  // Order keys are checked against a fixed list so that caller text never enters the SQL, and
  // anything else gives -1.
  if (!filter.order_by.empty() && filter.order_by != "mtime") return -1;
  if (filter.whole_subtree) {
    Statement stmt = db.Prepare("SELECT path FROM node WHERE id = ?;");
    // Only subtree mode looks the parent up, and an unknown id there gives kNotFound; in child
    // mode an unknown parent simply matches nothing.
    if (stmt.Bind(filter.parent_id).Step() != SQLITE_ROW) return kNotFound;
    query->prefix = stmt.Text(0);
    // The added slash keeps "/d" from matching "/dx.txt", and the root already ends in one.
    if (query->prefix != "/") query->prefix += '/';
    // substr equality compares the prefix literally, unlike LIKE, where "%" and "_" would act as
    // wildcards. The second condition drops the parent row itself.
    query->where = "substr(node.path, 1, length(?1)) = ?1 AND node.id != ?2";
  } else {
    query->where = "node.parent_id = ?2 AND node.id != ?2";
  }
  if (filter.status_select == kSelectLive) {
    // Live means the newest version exists and has its lowest flag bit clear, so nodes without
    // versions are excluded here although FindNode returns them. A deleted folder's descendants
    // are judged by their own versions.
    query->where += std::string(" AND ") + kNewestFlags + " IS NOT NULL AND (" + kNewestFlags + " & 1) = 0";
  }
  if (filter.type_select != 0) {
    // Bit 1 of type_select keeps nodes whose attr bit of value 2 is clear, and bit 2 keeps those
    // where it is set; a type_select of 0 adds no type test.
    query->where += " AND (((?3 & 1) != 0 AND (node.attr & 2) = 0) OR ((?3 & 2) != 0 AND (node.attr & 2) != 0))";
  }
  // Ties on mtime fall back to node id in the same direction, and without mtime ordering results
  // come by ascending node id.
  if (filter.order_by == "mtime" && filter.order != kOrderNone) {
    query->order = std::string(" ORDER BY ") + kNewestMtime +
                   (filter.order == kOrderDescending ? " DESC, node.id DESC" : " ASC, node.id ASC");
  } else {
    query->order = " ORDER BY node.id ASC";
  }
  return 0;
}

void BindFilter(Statement& stmt, const SearchNodeFilter& filter, const FilterQuery& query) {
  // Binds positions 1 to 3 in the roles `where` gives them, and SearchNode then binds positions 4
  // and 5.
  stmt.Bind(std::string_view(query.prefix)).Bind(filter.parent_id).Bind(filter.type_select);
}

// The node found by `column` = `key`, with the same rule for deleted nodes
// as QueryNode.
template <typename Key>
int FindNode(SqliteDb& db, const char* column, const Key& key, Node* node, int include_deleted) {
  // Column 5 carries the newest version's flags for the deletion test.
  const std::string sql = std::string("SELECT id, parent_id, attr, name, path, ") + kNewestFlags +
                          " FROM node WHERE " + column + " = ?;";
  Statement stmt = db.Prepare(sql.c_str());
  const int rc = stmt.Bind(key).Step();
  if (rc == SQLITE_DONE) return kNotFound;
  if (rc != SQLITE_ROW) return -1;
  // Only the newest version decides here, so a node whose deletion was followed by a new version
  // is still found.
  if (!include_deleted && (stmt.Int(5) & static_cast<int64_t>(kVersionDeleted)) != 0) return kNotFound;
  *node = ReadNode(stmt);
  return 0;
}

}  // namespace

int ViewDBInterface::QueryNode(uint64_t id, Node* node, int include_deleted) {
  // A handle with no database gives -1, which differs from kNotFound.
  return m_db ? FindNode(*m_db, "id", id, node, include_deleted) : -1;
}

int ViewDBInterface::QueryNode(const std::string& path, Node* node, int include_deleted) {
  return m_db ? FindNode(*m_db, "path", std::string_view(path), node, include_deleted) : -1;
}

int ViewDBInterface::CountNode(const SearchNodeFilter& filter, uint64_t* count) {
  if (!m_db) return -1;
  FilterQuery query;
  // Errors from BuildFilter pass through: -1 for a bad order key and kNotFound for a missing
  // subtree parent.
  if (int rc = BuildFilter(*m_db, filter, &query); rc < 0) return rc;
  // The WHERE clause is the same as in SearchNode but with no order, limit or offset, so the count
  // matches the size of an unpaged search.
  const std::string sql = "SELECT count(*) FROM node WHERE " + query.where + ";";
  Statement stmt = m_db->Prepare(sql.c_str());
  BindFilter(stmt, filter, query);
  if (stmt.Step() != SQLITE_ROW) {
    TESS_ERROR(kComponent, "[ERROR] version-db(%d): CountNode: %s\n", m_db->ErrorText());
    return -1;
  }
  *count = static_cast<uint64_t>(stmt.Int(0));
  return 0;
}

int ViewDBInterface::SearchNode(const SearchNodeFilter& filter, std::vector<Node>* nodes) {
  if (!m_db) return -1;
  FilterQuery query;
  if (int rc = BuildFilter(*m_db, filter, &query); rc < 0) return rc;
  std::string sql = "SELECT id, parent_id, attr, name, path FROM node WHERE " + query.where + query.order;
  sql += " LIMIT ?4 OFFSET ?5;";
  Statement stmt = m_db->Prepare(sql.c_str());
  BindFilter(stmt, filter, query);
  // A limit of 0 or less binds -1, which SQLite reads as no limit.
  stmt.Bind(filter.limit > 0 ? filter.limit : -1).Bind(filter.offset);
  std::vector<Node> found;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) found.push_back(ReadNode(stmt));
  if (rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] version-db(%d): SearchNode: %s\n", m_db->ErrorText());
    return -1;
  }
  *nodes = std::move(found);
  return 0;
}

int ViewDBInterface::ListVersion(uint64_t node_id, std::vector<Version>* versions, int all) {
  if (!m_db) return -1;
  const std::string sql = std::string("SELECT ") + kVersionColumns +
                          " FROM version WHERE node_id = ? AND (? OR (flags & 1) = 0) ORDER BY sync_id ASC;";
  Statement stmt = m_db->Prepare(sql.c_str());
  stmt.Bind(node_id).Bind(all ? 1 : 0);
  std::vector<Version> found;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) found.push_back(ReadVersion(stmt));
  // An unknown node simply yields no rows and success.
  if (rc != SQLITE_DONE) return -1;
  *versions = std::move(found);
  return 0;
}

int ViewDBInterface::ListChildren(uint64_t parent_id, std::vector<NodeHistory>* children) {
  if (!m_db) return -1;
  const std::string sql = std::string(
                              "SELECT node.id, node.parent_id, node.attr, node.name, node.path, ") +
                          kVersionColumns +
                          " FROM node JOIN version ON version.node_id = node.id"
                          " WHERE node.parent_id = ?1 AND node.id != ?1 ORDER BY node.id, version.sync_id;";
  Statement stmt = m_db->Prepare(sql.c_str());
  stmt.Bind(parent_id);
  std::vector<NodeHistory> found;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    const uint64_t id = static_cast<uint64_t>(stmt.Int(0));
    // A new entry starts whenever the node id changes, which relies on that sort.
    if (found.empty() || found.back().node.id != id) found.push_back({ReadNode(stmt), {}});
    // The version columns follow the five node columns, hence offset 5.
    found.back().versions.push_back(ReadVersion(stmt, 5));
  }
  if (rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] version-db(%d): ListChildren: %s\n", m_db->ErrorText());
    return -1;
  }
  *children = std::move(found);
  return 0;
}

int ViewDBInterface::ListChildVersions(uint64_t parent_id, uint64_t before, std::vector<NodeVersion>* children) {
  if (!m_db) return -1;
  // The statement text is built once, since it depends on no argument.
  static const std::string sql =
      "SELECT node.id, node.parent_id, node.attr, node.name, node.path, " + Qualified(kVersionColumns, "v.") +
      " FROM node JOIN version v ON v.node_id = node.id AND v.sync_id ="
      " (SELECT max(w.sync_id) FROM version w WHERE w.node_id = node.id AND w.sync_id < ?2)"
      " WHERE node.parent_id = ?1 AND node.id != ?1 AND (v.flags & 1) = 0 ORDER BY v.mtime ASC, node.id ASC;";
  Statement stmt = m_db->Prepare(sql.c_str());
  // A cut-off of 0 binds INT64_MAX, which means no cut-off. Otherwise the version whose sync id
  // equals `before` is excluded too.
  stmt.Bind(parent_id).Bind(before != 0 ? static_cast<int64_t>(before) : INT64_MAX);
  std::vector<NodeVersion> found;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) found.push_back({ReadNode(stmt), ReadVersion(stmt, 5)});
  if (rc != SQLITE_DONE) {
    TESS_ERROR(kComponent, "[ERROR] version-db(%d): ListChildVersions: %s\n", m_db->ErrorText());
    return -1;
  }
  *children = std::move(found);
  return 0;
}

int ViewDBInterface::OpenVersion(uint64_t node_id, uint64_t sync_id, Version* version) {
  if (!m_db) return -1;
  const std::string sql = std::string("SELECT ") + kVersionColumns + " FROM version WHERE node_id = ? AND sync_id = ?;";
  Statement stmt = m_db->Prepare(sql.c_str());
  int rc = stmt.Bind(node_id).Bind(sync_id).Step();
  // No row gives kNotFound, and any other step failure gives -1.
  if (rc == SQLITE_DONE) return kNotFound;
  if (rc != SQLITE_ROW) return -1;
  *version = ReadVersion(stmt);
  return 0;
}

int ViewDBInterface::EnsureNode(const std::string& path, bool is_dir, Node* node) {
  // Paths must be absolute. An existing node, even a deleted one, is returned unchanged whatever
  // is_dir says.
  if (!m_db || path.empty() || path.front() != '/') return -1;
  if (QueryNode(path, node, 1) == 0) return 0;
  Node parent;
  std::string name;
  // The root is stored with parent id 0 and an empty name.
  if (path == "/") {
    parent.id = 0;
    name = "";
  } else {
    // For "/d/a.txt" the name is "a.txt", and the parent "/d" is ensured first as a folder,
    // recursing up to "/". A trailing slash leaves the name empty and fails.
    const size_t slash = path.rfind('/');
    name = path.substr(slash + 1);
    if (name.empty() || EnsureNode(slash == 0 ? "/" : path.substr(0, slash), true, &parent) < 0) return -1;
  }
  Statement stmt = m_db->Prepare("INSERT INTO node(parent_id, name, path, attr) VALUES(?, ?, ?, ?);");
  stmt.Bind(parent.id).Bind(std::string_view(name)).Bind(std::string_view(path)).Bind(is_dir ? kNodeFolder : 0);
  if (stmt.Step() != SQLITE_DONE) return -1;
  // Reads the row back to fill in the new id and every column.
  return QueryNode(path, node, 1);
}

int ViewDBInterface::AddVersion(Version* version) {
  // Reading the counter, inserting the version and bumping the counter run in one unit, so they
  // succeed or fail together.
  if (!m_db || m_db->BeginUnit() < 0) return -1;
  std::string next;
  uint64_t sync_id = 0;
  // A missing or unparsable counter leaves sync_id at 0, which makes the version be refused below.
  if (ReadMeta(*m_db, "next_sync_id", &next) == 0) sync_id = std::strtoull(next.c_str(), nullptr, 10);
  Statement insert = m_db->Prepare(
      "INSERT INTO version(node_id, sync_id, flags, store_uuid, content_id, mtime, uid, gid, mode, mac_attr,"
      " mac_store_id, mac_content_id, acl, size, md4) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
  insert.Bind(version->node_id).Bind(sync_id).Bind(version->flags).Bind(std::string_view(version->store_uuid));
  insert.Bind(version->content_id).Bind(version->mtime).Bind(version->uid).Bind(version->gid).Bind(version->mode);
  insert.Bind(std::string_view(version->mac_attr)).Bind(std::string_view(version->mac_store_id));
  insert.Bind(version->mac_content_id).Bind(std::string_view(version->acl)).Bind(version->size);
  insert.Bind(std::string_view(version->md4));
  Statement bump = m_db->Prepare("UPDATE repo_meta SET value = ? WHERE key = 'next_sync_id';");
  bump.Bind(std::string_view(std::to_string(sync_id + 1)));
  // Short-circuit order: nothing is written when sync_id is 0, and the counter moves only after
  // the insert succeeded.
  const bool stored = sync_id != 0 && insert.Step() == SQLITE_DONE && bump.Step() == SQLITE_DONE;
  if (m_db->ReleaseUnit(stored) < 0 || !stored) return -1;  // nothing of a failed version stays
  // The caller's sync_id is set only on success.
  version->sync_id = sync_id;
  return 0;
}

void ViewDBInterface::Prefetch() const {
  // Does nothing for a handle without a database.
  if (m_db) m_db->Prefetch(kPrefetchLimit);
}

int ViewDBInterface::BeginBatch() { return m_db ? m_db->Begin() : -1; }

int ViewDBInterface::EndBatch(bool keep) { return m_db ? m_db->End(keep) : -1; }

// Returns the node at `path` and every node below it, deleted or not, sorted by path so that each
// folder precedes what it holds; the prefix test works as in BuildFilter.
int ViewDBInterface::ListSubtree(const std::string& path, std::vector<Node>* nodes) {
  if (!m_db) return -1;
  // The root's prefix is "/" itself, which matches every node.
  std::string prefix = path == "/" ? "/" : path + "/";
  Statement stmt = m_db->Prepare(
      "SELECT id, parent_id, attr, name, path FROM node WHERE path = ?1 OR substr(path, 1, length(?2)) = ?2"
      " ORDER BY path;");
  stmt.Bind(std::string_view(path)).Bind(std::string_view(prefix));
  std::vector<Node> found;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) found.push_back(ReadNode(stmt));
  // A path that matches nothing gives an empty list and 0.
  if (rc != SQLITE_DONE) return -1;
  *nodes = std::move(found);
  return 0;
}

}  // namespace db
