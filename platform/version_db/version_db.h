// The version database: one SQLite file per view holding its nodes and their
// versions, one content store per uuid holding each file's newest content as
// its basis and every older version as a reverse patch, and the activity log.
// Failures are negative results: -1 an error (logged), -2 not found, -3 the
// volume is full.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/version_db/records.h"

namespace db {

class SqliteDb;

constexpr int kNotFound = -2;
constexpr int kNoSpace = -3;  // the volume of the database is full
// The largest database (or log) file that Prefetch reads whole.
constexpr uint64_t kPrefetchLimit = 64ull << 20;

// A view's nodes and versions. Copies share one connection.
class ViewDBInterface {
 public:
  uint64_t getViewId() const { return m_view_id; }

  // The node `id`; with `include_deleted` 0 only a node whose newest version
  // is not a deletion is found. 0, kNotFound or -1.
  [[nodiscard]] int QueryNode(uint64_t id, Node* node, int include_deleted);
  // The node at `path` (beginning with "/"), same rule.
  [[nodiscard]] int QueryNode(const std::string& path, Node* node, int include_deleted);
  [[nodiscard]] int CountNode(const SearchNodeFilter& filter, uint64_t* count);
  [[nodiscard]] int SearchNode(const SearchNodeFilter& filter, std::vector<Node>* nodes);
  // Versions of `node_id`, oldest first; with `all` 0 deletions are left out.
  [[nodiscard]] int ListVersion(uint64_t node_id, std::vector<Version>* versions, int all);
  // Every child of folder `parent_id` that has a version, deleted ones
  // included, by node id, each with all its versions oldest first. 0 or -1.
  [[nodiscard]] int ListChildren(uint64_t parent_id, std::vector<NodeHistory>* children);
  // Every child of folder `parent_id` with its newest version whose sync id
  // is below `before` (0: its newest version of all), in one query; children
  // whose version so chosen is a deletion, and children without one, are
  // left out. Ordered by that version's modification time, ties by node id.
  // 0 or -1.
  [[nodiscard]] int ListChildVersions(uint64_t parent_id, uint64_t before, std::vector<NodeVersion>* children);
  // The version (`node_id`, `sync_id`) whatever its flags. 0, kNotFound or -1.
  [[nodiscard]] int OpenVersion(uint64_t node_id, uint64_t sync_id, Version* version);

  // Starts reading the view's database into the page cache, without
  // waiting, when it is of a size worth reading whole: for a caller about to
  // walk much of the view. A hint.
  void Prefetch() const;

  // Writing side, used by the administrator's repository tool.
  // The content store of this view.
  std::string StoreUuid() const { return m_store_uuid; }
  // The node at `path`, created (with its missing parent folders) when absent.
  [[nodiscard]] int EnsureNode(const std::string& path, bool is_dir, Node* node);
  // Stores `version` for its node with the next sync id of the view, which is
  // written into `version->sync_id`. 0 or -1.
  [[nodiscard]] int AddVersion(Version* version);
  // Every node of the view below and including `path`, by path.
  [[nodiscard]] int ListSubtree(const std::string& path, std::vector<Node>* nodes);
  // Groups the writes that follow into one transaction until EndBatch, so
  // that a batch of nodes costs one journal sync. EndBatch(true) commits,
  // EndBatch(false) drops every write since BeginBatch. 0 or -1; EndBatch
  // gives kNoSpace when the volume is full.
  [[nodiscard]] int BeginBatch();
  [[nodiscard]] int EndBatch(bool keep);

 private:
  friend class Manager;
  std::shared_ptr<SqliteDb> m_db;
  uint64_t m_view_id = 0;
  std::string m_store_uuid;
};

// A content store: basis files, reverse patches and Mac-attribute files.
class FileDBInterface {
 public:
  // The basis and the patches that rebuild content `content_id`: the list
  // holds R(k), R(k+1), ..., R(n-1), so that the patch applying to the basis
  // is last. 0, kNotFound or -1.
  [[nodiscard]] int GetPatchFiles(uint64_t content_id, std::string* basis, std::vector<std::string>* patches);
  // Releases the store.
  void Return();
  // A read snapshot over the store's connection (shared by every handle of
  // the store): the queries until EndRead see one state of the store, and
  // the database file's locks are taken once instead of at every query.
  // Nothing may be written through the store meanwhile. 0 or -1.
  [[nodiscard]] int BeginRead();
  void EndRead();
  // As ViewDBInterface::Prefetch, for the store's database.
  void Prefetch() const;

  // Writing side. Reserves a file slot of the store (the chain of one node).
  [[nodiscard]] int NewFile(uint64_t* file_id);
  // The file slot that content `content_id` belongs to. 0, kNotFound or -1.
  [[nodiscard]] int FileOf(uint64_t content_id, uint64_t* file_id);
  // The newest content of `file_id` (0 when it has none).
  [[nodiscard]] int NewestContent(uint64_t file_id, uint64_t* content_id);
  // Records a new newest content of `file_id` whose basis file is already in
  // place: the previous newest content gets `reverse_patch` (moved into the
  // store) as its way back. Returns the new content id.
  [[nodiscard]] int AddContent(uint64_t file_id, const std::string& reverse_patch, uint64_t* content_id);
  // Reserves a Mac-attribute file id; its path comes from Manager::GetFilePath.
  [[nodiscard]] int NewMacFile(uint64_t* mac_id);
  // One transaction over the writes until EndBatch, as for a view.
  [[nodiscard]] int BeginBatch();
  [[nodiscard]] int EndBatch(bool keep);
  std::string BasisPath(uint64_t file_id) const;
  const std::string& folder() const { return m_folder; }
  const std::string& uuid() const { return m_uuid; }

 private:
  friend class Manager;
  std::shared_ptr<SqliteDb> m_db;
  std::string m_folder;
  std::string m_uuid;
};

// Entry point of the version database kept under one folder.
class Manager {
 public:
  // Opens the repository under `folder`. 0 or -1 (missing, damaged or of
  // another format).
  [[nodiscard]] static int Initialize(const std::string& folder);
  static void Destroy(bool wait);
  // Creates an empty repository under `folder` (which must exist). 0 or -1.
  [[nodiscard]] static int Create(const std::string& folder);
  // Creates the database of view `view_id` with its content store. 0 or -1.
  [[nodiscard]] static int CreateView(uint64_t view_id);

  [[nodiscard]] static int GetViewDB(uint64_t view_id, ViewDBInterface& view);
  // Opens the content store `uuid`; `create` makes a missing store, `root`
  // names another repository folder (empty: the initialised one). Handles of
  // one store share a connection that stays open until Destroy, so one
  // thread at a time may write through them.
  [[nodiscard]] static int GetFileDB(const std::string& uuid, FileDBInterface& store, bool create,
                                     const std::string& root);
  // Opens the content store `uuid` of the initialised repository over a
  // connection of its own, shared with no other handle: for a reader on a
  // thread of its own. 0 or -1.
  [[nodiscard]] static int OpenFileDBPrivately(const std::string& uuid, FileDBInterface& store);
  // Path of the stored Mac-attribute file `content_id` of store `store_id`;
  // empty for an unusable store id.
  static std::string GetFilePath(const std::string& store_id, uint64_t content_id);
};

// The activity log of the repository.
class LogManager {
 public:
  [[nodiscard]] static int Initialize(const std::string& folder);
  static void Destroy();
  // 0 when stored, -1 otherwise.
  [[nodiscard]] static int InsertLog(const Log& log);
};

}  // namespace db
