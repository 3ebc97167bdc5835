// Opening and creating the repository, its views and its content stores.
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"
#include "platform/version_db/repo_layout.h"
#include "platform/version_db/sqlite_db.h"
#include "platform/version_db/version_db.h"

namespace db {
namespace {

constexpr char kComponent[] = "version_db_debug";

// True only for an existing directory. stat follows symbolic links, so a link to a directory also
// counts.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The database file of the content store kept in `folder`.
std::string StoreDatabase(const std::string& folder) { return folder + "/store.sqlite"; }

// Opens `path` and checks its format marker.
int OpenFormatted(const std::string& path, const char* format, SqliteDb* db) {
  // Opened without create, so a missing file is an error rather than a new empty database.
  if (db->Open(path, false) < 0) {
    TESS_ERROR(kComponent, "[ERROR] version-db(%d): cannot open '%s'\n", path.c_str());
    return -1;
  }
  std::string value;
  // A file without the repo_meta table or without the key fails ReadMeta and is rejected, just as
  // a foreign marker is.
  if (ReadMeta(*db, "format", &value) < 0 || value != format) {
    TESS_ERROR(kComponent, "[ERROR] version-db(%d): '%s' is not a %s database\n", path.c_str(), format);
    db->Close();
    return -1;
  }
  return 0;
}

// The schema uses IF NOT EXISTS, so an existing file is reused. The marker is written with OR
// REPLACE, so the file ends up marked `format` whatever it held before. The connection stays open
// in `db`.
int CreateFormatted(const std::string& path, const char* format, const char* schema, SqliteDb* db) {
  if (db->Open(path, true) < 0 || db->Exec(schema) < 0) {
    TESS_ERROR(kComponent, "[ERROR] version-db(%d): cannot create '%s': %s\n", path.c_str(), db->ErrorText());
    return -1;
  }
  Statement stmt = db->Prepare("INSERT OR REPLACE INTO repo_meta(key, value) VALUES('format', ?);");
  if (stmt.Bind(std::string_view(format)).Step() != SQLITE_DONE) return -1;
  return 0;
}

// Nodes are unique by path and indexed by parent for child listings. Versions are keyed by node
// and sync id, so a node holds at most one version per sync id.
constexpr char kViewSchema[] =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS repo_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS node(id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER NOT NULL,"
    " name TEXT NOT NULL, path TEXT NOT NULL UNIQUE, attr INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS node_parent ON node(parent_id);"
    "CREATE TABLE IF NOT EXISTS version(node_id INTEGER NOT NULL, sync_id INTEGER NOT NULL,"
    " flags INTEGER NOT NULL, store_uuid TEXT NOT NULL DEFAULT '', content_id INTEGER NOT NULL DEFAULT 0,"
    " mtime INTEGER NOT NULL DEFAULT 0, uid INTEGER NOT NULL DEFAULT 0, gid INTEGER NOT NULL DEFAULT 0,"
    " mode INTEGER NOT NULL DEFAULT 0, mac_attr TEXT NOT NULL DEFAULT '', mac_store_id TEXT NOT NULL DEFAULT '',"
    " mac_content_id INTEGER NOT NULL DEFAULT 0, acl TEXT NOT NULL DEFAULT '', size INTEGER NOT NULL DEFAULT 0,"
    " md4 TEXT NOT NULL DEFAULT '', PRIMARY KEY(node_id, sync_id));";

constexpr char kStoreSchema[] =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS repo_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS file(file_id INTEGER PRIMARY KEY AUTOINCREMENT);"
    "CREATE TABLE IF NOT EXISTS content(content_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " file_id INTEGER NOT NULL, seq INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS content_file ON content(file_id, seq);"
    "CREATE TABLE IF NOT EXISTS mac(mac_id INTEGER PRIMARY KEY AUTOINCREMENT);";

// Content stores already opened and checked, by database file, until
// Destroy: a restore asks for the same store once per file, and opening and
// checking an SQLite file costs more than rebuilding a small file.
std::mutex g_stores_lock;
// Cached store connections, keyed by database file path. The map is read and changed only under
// g_stores_lock.
std::map<std::string, std::shared_ptr<SqliteDb>>& OpenStores() {
  static std::map<std::string, std::shared_ptr<SqliteDb>> stores;
  return stores;
}

}  // namespace

// Only checks the marker of the repository file. The connection closes on return, and only the
// folder is kept for later calls.
int Manager::Initialize(const std::string& folder) {
  SqliteDb repo;
  if (OpenFormatted(RepoFile(folder), kRepoFormat, &repo) < 0) return -1;
  SetRepoFolder(folder);
  return 0;
}

void Manager::Destroy(bool /*wait: every handle closes on its own*/) {
  // With the folder empty, later CreateView, GetViewDB, OpenFileDBPrivately, GetFilePath and
  // GetFileDB without a root all fail.
  SetRepoFolder("");
  std::lock_guard<std::mutex> lock(g_stores_lock);
  OpenStores().clear();  // handles still held keep their connection
}

int Manager::Create(const std::string& folder) {
  if (!IsDir(folder)) return -1;
  for (const char* sub : {"/views", "/stores"}) {
    const std::string path = folder + sub;
    // An existing subfolder is accepted, so Create can run again over an existing repository.
    if (fs_mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  }
  SqliteDb repo;
  return CreateFormatted(RepoFile(folder), kRepoFormat,
                         "CREATE TABLE IF NOT EXISTS repo_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);", &repo);
}

int Manager::CreateView(uint64_t view_id) {
  if (RepoFolder().empty()) return -1;
  auto view = std::make_shared<SqliteDb>();
  // An existing view file of this id is reused. A rerun then finds its store_uuid below and
  // returns 0 without making a second store.
  if (CreateFormatted(ViewFile(view_id), kViewFormat, kViewSchema, view.get()) < 0) return -1;
  std::string uuid;
  if (ReadMeta(*view, "store_uuid", &uuid) == 0) return 0;  // already there
  uuid = NewUuid();
  FileDBInterface store;
  // NewUuid returns an empty string when no random bytes can be had. Only the creation of the
  // store is needed here, so the handle is returned at once.
  if (uuid.empty() || GetFileDB(uuid, store, true, "") < 0) return -1;
  store.Return();
  Statement stmt = view->Prepare(
      "INSERT INTO repo_meta(key, value) VALUES('store_uuid', ?), ('view_id', ?), ('next_sync_id', '1');");
  return stmt.Bind(std::string_view(uuid)).Bind(std::string_view(std::to_string(view_id))).Step() == SQLITE_DONE
             ? 0
             : -1;
}

int Manager::GetViewDB(uint64_t view_id, ViewDBInterface& view) {
  if (RepoFolder().empty()) return -1;
  // Each call opens a connection of its own, which is shared only by copies of `view`.
  auto conn = std::make_shared<SqliteDb>();
  if (OpenFormatted(ViewFile(view_id), kViewFormat, conn.get()) < 0) return -1;
  std::string uuid, id;
  // The stored view_id must equal the requested one, which catches a file kept under another id's
  // name. The uuid is checked because it becomes part of the store's path.
  if (ReadMeta(*conn, "store_uuid", &uuid) < 0 || ReadMeta(*conn, "view_id", &id) < 0 ||
      id != std::to_string(view_id) || !IsValidUuid(uuid)) {
    TESS_ERROR(kComponent, "[ERROR] version-db(%d): view database %llu is damaged\n",
               static_cast<unsigned long long>(view_id));
    return -1;
  }
  view.m_db = std::move(conn);
  view.m_view_id = view_id;
  view.m_store_uuid = uuid;
  return 0;
}

int Manager::GetFileDB(const std::string& uuid, FileDBInterface& store, bool create, const std::string& root) {
  // A nonempty `root` works without Initialize, for example to reach another repository folder.
  const std::string& base = root.empty() ? RepoFolder() : root;
  if (base.empty() || !IsValidUuid(uuid)) {
    TESS_ERROR(kComponent, "[ERROR] version-db(%d): no content store '%s'\n", uuid.c_str());
    return -1;
  }
  const std::string folder = StoreFolder(base, uuid);
  const std::string file = StoreDatabase(folder);
  // The lock is held across both the lookup and the open, so two threads asking for one store end
  // up with a single cached connection.
  std::lock_guard<std::mutex> lock(g_stores_lock);
  std::shared_ptr<SqliteDb> conn;
  // With `create`, the cached connection is passed over. The store is created or reopened on a
  // fresh connection, which then replaces the cache entry.
  if (auto known = OpenStores().find(file); known != OpenStores().end() && !create) conn = known->second;
  if (!conn) {
    conn = std::make_shared<SqliteDb>();
    if (create) {
      for (const std::string& sub : {folder, folder + "/basis", folder + "/patch", folder + "/mac"}) {
        if (fs_mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) return -1;
      }
      if (CreateFormatted(file, kStoreFormat, kStoreSchema, conn.get()) < 0) return -1;
    } else if (OpenFormatted(file, kStoreFormat, conn.get()) < 0) {
      return -1;
    }
    // Keyed by file path, so the same uuid under two different roots gets two connections.
    OpenStores()[file] = conn;
  }
  store.m_db = std::move(conn);
  store.m_folder = folder;
  store.m_uuid = uuid;
  return 0;
}

int Manager::OpenFileDBPrivately(const std::string& uuid, FileDBInterface& store) {
  // This connection is never cached and always uses the initialised folder. It closes when the
  // last copy of `store` goes.
  if (RepoFolder().empty() || !IsValidUuid(uuid)) return -1;
  const std::string folder = StoreFolder(RepoFolder(), uuid);
  auto conn = std::make_shared<SqliteDb>();
  if (OpenFormatted(StoreDatabase(folder), kStoreFormat, conn.get()) < 0) return -1;
  store.m_db = std::move(conn);
  store.m_folder = folder;
  store.m_uuid = uuid;
  return 0;
}

std::string Manager::GetFilePath(const std::string& store_id, uint64_t content_id) {
  // Content id 0 or an invalid store id gives an empty path. For example, id 7 gives
  // <folder>/stores/<uuid>/mac/7.
  if (RepoFolder().empty() || !IsValidUuid(store_id) || content_id == 0) return {};
  return StoreFolder(RepoFolder(), store_id) + "/mac/" + std::to_string(content_id);
}

}  // namespace db
