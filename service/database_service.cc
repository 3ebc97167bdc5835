/*
 * Opens and closes the package's databases for programs that read the repository. Both calls
 * refuse to act while the repository is being moved or upgraded. StartDatabases finds the
 * configured volume and then opens the version, log and user databases from the repository's @sync
 * folder. StopDatabases takes them down again in a fixed order.
 */
#include "service/database_service.h"

#include "fsutil/logger.h"
#include "platform/version_db/version_db.h"
#include "service/service_ctrl.h"
#include "userdb/user_manager.h"

namespace {

constexpr char kComponent[] = "service_ctrl_debug";

// Busy when the move check reports true or the upgrade check returns any nonzero value.
bool IsRepositoryBusy() { return IsMovingDb() || IsUpgrading() != 0; }

}  // namespace

int StartDatabases() {
  ustring volume;
  if (GetDbVolume(&volume) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Fail to get conf folder!");
    return -1;
  }
  const std::string conf_folder = volume + "/@tessarine";
  if (IsRepositoryBusy()) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Database is moving or upgrading or failed to upgrade!");
    return -1;
  }
  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): Try to initialize db %s...", conf_folder.c_str());
  const std::string sync_folder = conf_folder + "/@sync";
  // The chain stops at the first failure: if the version database fails, the log and user
  // databases are never opened, but any database that did open stays open after a later one fails.
  if (db::Manager::Initialize(sync_folder) < 0 || db::LogManager::Initialize(sync_folder) < 0 ||
      UserManager::Initialize(sync_folder + "/user-db.sqlite") < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Fail to initialize ver db %s and user db !", conf_folder.c_str());
    return -1;
  }
  return 0;
}

int StopDatabases() {
  // Returns before touching anything, so the databases stay open while the repository is busy.
  if (IsRepositoryBusy()) return -1;
  UserManager::Finalize();  // the database and its lock file: nothing stays open after the shut-down
  db::Manager::Destroy(true);
  db::LogManager::Destroy();
  return 0;
}
