#include "restore/restore_node.h"

#include <memory>
#include <optional>

#include "fsutil/logger.h"
#include "platform/index_journal.h"
#include "platform/zmx_task.h"
#include "restore/content_prefetch.h"
#include "restore/download_folder.h"
#include "restore/early_writeback.h"
#include "restore/node_tree.h"
#include "restore/privilege.h"
#include "restore/progress.h"
#include "restore/restore_request.h"
#include "restore/sync_folder.h"
#include "restore/sync_folder_guard.h"
#include "restore/view_owner.h"
#include "restore/syslog_message.h"
#include "platform/version_db/version_db.h"
#include "service/database_service.h"
#include "userdb/user_manager.h"

namespace restore {
namespace {

using ull = unsigned long long;

constexpr int kOutcomeFailed = kFailed;
constexpr int kOutcomeNoSpace = kNoSpace;
constexpr int kOutcomeConflict = kInTheWay;

int ExitStatusOf(int outcome) {
  switch (outcome) {
    case 0: return kExitRestored;
    case kOutcomeNoSpace: return kExitNoSpace;
    case kOutcomeConflict: return kExitConflict;
    default: return kExitFailed;
  }
}

const char* ErrorKeyOf(int outcome) {
  switch (outcome) {
    case kOutcomeNoSpace: return "restore_err_no_space";
    case kOutcomeConflict: return "restore_conflict";
    default: return "err_sys";
  }
}

Json::Value NodeDescriptor(const db::Node& node, uint64_t sync_id) {
  Json::Value descriptor(Json::objectValue);
  descriptor["node_id"] = std::to_string(node.id);
  if (sync_id != 0) descriptor["sync_id"] = std::to_string(sync_id);
  descriptor["is_dir"] = (node.attr & db::kNodeFolder) != 0;
  descriptor["name"] = node.name;
  descriptor["path"] = node.path;
  return descriptor;
}

void WriteActivityLog(const RestoreRequest& request, const UserInfo& owner, const db::Node& node) {
  UserInfo requester;
  if (UserManager::GetUser(request.requester, &requester) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Failed to get user when write log");
    return;
  }
  db::Log log;
  log.event_type = 4;
  log.uid = requester.uid;
  log.username = request.requester;
  log.view_id = owner.view_id;
  log.owner_name = owner.name;
  log.owner_type = static_cast<uint32_t>(owner.user_type);
  log.values.push_back(std::to_string(node.id));
  log.values.push_back((node.attr & db::kNodeFolder) ? "1" : "0");
  log.paths.push_back(node.path);
  if (db::LogManager::InsertLog(log) != 0) RESTORE_SYSLOG(kRestoreNode, "%s:%d Failed to write log");
}

// Steps from the owner lookup to the activity log; the outcome.
int Restore(const RestoreRequest& request, ZMX::Task* task, DownloadFolder* download_folder) {
  UserInfo owner;
  const int found = UserManager::GetUserByDefaultView(request.view_id, &owner);
  if (found < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to get UserInfo of view_id %llu\n", static_cast<ull>(request.view_id));
    return kOutcomeFailed;
  }
  if (found == 0 || owner.watch_path.empty()) {  // never root a restore at "/"
    RESTORE_SYSLOG(kRestoreNode, "%s:%d No owner of view_id %llu\n", static_cast<ull>(request.view_id));
    return kOutcomeFailed;
  }
  db::ViewDBInterface view;
  if (db::Manager::GetViewDB(request.view_id, view) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Failed to open view db with view_id %llu\n", static_cast<ull>(request.view_id));
    return kOutcomeFailed;
  }
  db::Node node;
  if (view.QueryNode(request.node_id, &node, 1) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Failed to QueryNode '%llu'\n", static_cast<ull>(request.node_id));
    return kOutcomeFailed;
  }
  if (!StaysInsideSyncFolder(node.path)) {  // the destination is built from it
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Node path '%s' leaves the sync folder, abort.\n", node.path.c_str());
    return kOutcomeFailed;
  }
  Json::Value nodes;
  nodes.append(NodeDescriptor(node, request.sync_id));
  const bool is_dir = (node.attr & db::kNodeFolder) != 0;
  const std::string destination_path = owner.watch_path + node.path;
  // A folder's walk reads much of the view's database and its content
  // store's: on a cold volume both are read ahead whole while small.
  db::FileDBInterface store;
  const bool have_store = db::Manager::GetFileDB(view.StoreUuid(), store, false, "") == 0;
  if (is_dir) {
    view.Prefetch();
    if (have_store) store.Prefetch();
  }

  DirFd sync_folder;
  if (int rc = OpenSyncFolder(owner.watch_path, &sync_folder); rc < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to pass ResotrEnvCheck\n");
    return rc == kInTheWay ? kOutcomeConflict : kOutcomeFailed;
  }
  Destination destination;
  if (int rc = CheckDestination(sync_folder, node.path, is_dir, &destination); rc < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to pass ResotrEnvCheck\n");
    return rc == kInTheWay ? kOutcomeConflict : kOutcomeFailed;
  }
  if (int rc = download_folder->Create(sync_folder); rc < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to CreateDownloadFolder\n");
    return rc == kNoSpace ? kOutcomeNoSpace : kOutcomeFailed;
  }

  uint64_t count = 0;
  ContentList contents;  // what a folder's walk will read, in its order
  if (GetRestoreNodeCount(view, node.id, &count, &contents) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to get RestoreNodeCount\n");
    return kOutcomeFailed;
  }
  InitProgress(task, count);

  // The view's content store is read in one snapshot: the store's file
  // locks are then taken once, not at every file's query.
  const bool snapshot = have_store && store.BeginRead() == 0;
  int prepared;
  {
    ContentPrefetch prefetch(std::move(contents));
    std::optional<EarlyWriteback> writeback;  // a folder's files go out while the walk goes on
    if (is_dir) writeback.emplace(download_folder->folder().fd());
    prepared = PrepareNodes(view, download_folder->folder(), nodes, kRestoreMacAttr, task, &prefetch);
  }
  if (snapshot) store.EndRead();
  if (prepared < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to PrepareNodes\n");
    return prepared == kNoSpace ? kOutcomeNoSpace : kOutcomeFailed;
  }
  // Nothing at the destination is removed first: the check found it empty
  // (or holding the file to replace), so anything there now arrived during
  // the run and is a conflict.
  if (int rc = MoveFileWithEA(sync_folder, download_folder->folder(), node.name, destination); rc < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to move files.\n");
    return rc == kInTheWay ? kOutcomeConflict : rc == kNoSpace ? kOutcomeNoSpace : kOutcomeFailed;
  }
  (void)QLIBOrvaIndexAddEx(destination_path.c_str(), 0, is_dir ? 3 : 1, 0, 0);  // results are not examined
  (void)QLIBORVAtify(destination_path.c_str(), 0, 64);
  if (!request.requester.empty()) WriteActivityLog(request, owner, node);
  return 0;
}

}  // namespace

int RunRestore(int argc, const char* const* argv) {
  auto task = std::make_unique<ZMX::Task>("admin", "vesk_restore_progress");
  RestoreRequest request;
  if (ParseRestoreArgs(argc, argv, &request) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Wrong input\n");
    return ExitStatusOf(kOutcomeFailed);
  }
  if (StartDatabases() < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Init db failed\n");
    return ExitStatusOf(kOutcomeFailed);
  }
  DownloadFolder download_folder;
  const int outcome = Restore(request, task.get(), &download_folder);
  if (outcome != 0) ReportFailure(task.get(), ErrorKeyOf(outcome));
  ForgetViewOwners();  // the share key goes from memory with the run
  task.reset();
  (void)StopDatabases();
  download_folder.Remove();  // nothing to do while no folder was made
  return ExitStatusOf(outcome);
}

}  // namespace restore
