#include "restore/restore_node.h"

#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "fsutil/file_op.h"
#include "fsutil/logger.h"
#include "platform/index_journal.h"
#include "platform/zmx_task.h"
#include "restore/download_folder.h"
#include "restore/node_tree.h"
#include "restore/privilege.h"
#include "restore/progress.h"
#include "restore/restore_request.h"
#include "restore/sync_folder_guard.h"
#include "restore/syslog_message.h"
#include "platform/version_db/version_db.h"
#include "service/database_service.h"
#include "userdb/user_manager.h"

namespace restore {
namespace {

using ull = unsigned long long;

constexpr int kOutcomeFailed = -1;
constexpr int kOutcomeNoSpace = -2;
constexpr int kOutcomeConflict = -3;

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

// Whether the destination may receive the item: nothing there, or, for a
// file, a regular file that it replaces. Nothing on the way may be a link.
bool PassesEnvCheck(const std::string& sync_folder, const db::Node& node, const std::string& destination) {
  FileInfo info;
  if (FSGetFileInfo(destination, &info) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to get file info '%s'.\n", destination.c_str());
    return false;
  }
  if (DestinationPassesThroughLink(sync_folder, node.path)) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore destination '%s' passes through a symbolic link, abort.\n",
                   destination.c_str());
    return false;
  }
  if (!info.exists) return true;
  if (node.attr & db::kNodeFolder) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore a dir but local syncfolder has same file name '%s', abort.\n",
                   destination.c_str());
    return false;
  }
  if (info.type == kFileTypeRegular) return true;
  RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore a file but local is dir '%s', abort.\n", destination.c_str());
  return false;
}

// Creates the staging root when missing and a fresh download folder in it.
int CreateDownloadFolder(const std::string& sync_folder, DownloadFolder* download_folder) {
  const std::string staging_root = sync_folder + "/@eaDir/@tmp";
  if (StagingRootIsLink(sync_folder)) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Staging folder '%s' is a symbolic link, abort.\n", staging_root.c_str());
    return -1;
  }
  if (access(staging_root.c_str(), F_OK) != 0 && mkdir(staging_root.c_str(), 0755) != 0) {
    TESS_ERROR("default_component", "[ERROR] restore-node(%d): mkdir(%s): %s (%d)\n", staging_root.c_str(),
               strerror(errno), errno);
    return -1;
  }
  return download_folder->Create(staging_root);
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
  const std::string destination = owner.watch_path + node.path;

  if (!PassesEnvCheck(owner.watch_path, node, destination)) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to pass ResotrEnvCheck\n");
    return kOutcomeConflict;
  }
  if (CreateDownloadFolder(owner.watch_path, download_folder) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to CreateDownloadFolder\n");
    return kOutcomeFailed;
  }
  const std::string prepared = download_folder->path() + "/" + node.name;

  uint64_t count = 0;
  if (GetRestoreNodeCount(view, node.id, &count) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to get RestoreNodeCount\n");
    return kOutcomeFailed;
  }
  InitProgress(task, count);

  if (int rc = PrepareNodes(view, download_folder->path(), nodes, kRestoreMacAttr, task); rc < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to PrepareNodes\n");
    return rc == -2 ? kOutcomeNoSpace : kOutcomeFailed;
  }
  if (is_dir && FSRemove(destination) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to remove restore destination folder.\n");
    return kOutcomeFailed;
  }
  if (MoveFileWithEA(prepared, destination) < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to move files.\n");
    return kOutcomeFailed;
  }
  (void)QLIBOrvaIndexAddEx(destination.c_str(), 0, is_dir ? 3 : 1, 0, 0);  // results are not examined
  (void)QLIBORVAtify(destination.c_str(), 0, 64);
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
  task.reset();
  (void)StopDatabases();
  download_folder.Remove();  // nothing to do while no folder was made
  return ExitStatusOf(outcome);
}

}  // namespace restore
