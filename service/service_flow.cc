/*
 * Runs the enable and disable flows of the package service. EnableService holds a file lock for
 * its whole run and records its pid and "initializing". It then checks the environment, prepares
 * the repository, registers, runs the updater, opens the databases, sets up the first user on a
 * first installation, sets "enabled" and starts the daemons. Each failure ends the flow with a
 * status that names it. DisableService takes the same lock, stops the daemons in two passes, then
 * clears the marks and registrations, carrying on past single failures. Steps that belong to the
 * version database go through the ServiceDatabases the caller supplies.
 */
#include "service/service_flow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"
#include "fsutil/make_dirs.h"
#include "platform/mount_table.h"
#include "platform/platform_error.h"
#include "sdk/fixed_file.h"
#include "sdk/fs_property.h"
#include "sdk/platform_wrappers.h"
#include "sdk/share.h"
#include "service/daemon_control.h"
#include "service/database_upgrade.h"
#include "service/port_conflict.h"
#include "service/service_paths.h"
#include "service/service_settings.h"
#include "service/service_status.h"
#include "service/volume_usable.h"
#include "userdb/platform_services.h"
#include "userdb/user_manager.h"

namespace service {
namespace {

constexpr char kComponent[] = "service_ctrl_debug";
// The name used to register and unregister the service volume.
constexpr char kPackageName[] = "Tessarine";
// The name given to the relay program with "-a" when registering and "-r" when unregistering.
constexpr char kRelayName[] = "tessarine";

// How long a started daemon may take to write its pid file (and open its
// socket), and how long an enable or disable waits for another one to end.
constexpr int kReadySeconds = 10;
// Converted to milliseconds (300000) for OpenLocked.
constexpr int kFlowLockSeconds = 300;

// One daemon the service starts, with its pid file, the socket it serves
// ("" for none) and the log lines of a failed start.
struct Daemon {
  // A path constant, resolved through PlatformPath. StartDaemons also compares this pointer with
  // kSyncDaemon to decide which daemon gets the database and port arguments.
  const char* program;
  const char* pid_file;
  const char* socket;
  const char* name;
  // Used only in the log lines of a failed start.
  const char* starter;
};

// The array order is the start order: cache daemon first, sync daemon last. The flow test expects
// exactly this sequence.
constexpr Daemon kDaemons[] = {
    {kCacheDaemon, kCacheDaemonPid, kCacheDaemonSocket, "cache daemon", "ServiceCachedStart"},
    {kAuthDaemon, kAuthDaemonPid, "", "auth daemon", "ServiceAuthdStart"},
    {kCleanDaemon, kCleanDaemonPid, "", "cleaner daemon", "ServiceCleandStart"},
    {kClientDaemon, kClientDaemonPid, "", "client daemon", "ServiceClientdStart"},
    {kSyncDaemon, kSyncDaemonPid, "", "syncd", "ServiceSyncdStart"},
};

// The lock that serialises enable and disable flows, held for the object's
// life.
class FlowLock {
 public:
  // Waits up to kFlowLockSeconds for the lock. On failure m_fd is negative and errno is logged
  // straight away, before anything can change it.
  FlowLock() : m_fd(fixed_file::OpenLocked(PlatformPath(kServiceLockFile), kFlowLockSeconds * 1000)) {
    if (m_fd < 0) {
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): cannot take '%s' (another enable or disable runs?): %s\n",
                 PlatformPath(kServiceLockFile).c_str(), std::strerror(errno));
    }
  }
  ~FlowLock() {
    if (m_fd >= 0) ::close(m_fd);  // drops the lock
  }
  // Copying is deleted so that only one object closes the descriptor and releases the lock.
  FlowLock(const FlowLock&) = delete;
  FlowLock& operator=(const FlowLock&) = delete;
  bool is_held() const { return m_fd >= 0; }

 private:
  int m_fd;
};

// Checks existence only, not access rights.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void RemoveMarks() {
  // Unlink results are ignored, so a mark that is already absent is not an error.
  for (const char* mark : {kFreezeFile, kRepoMovingMark, kUpgradingMark}) (void)fs_unlink(PlatformPath(mark).c_str());
}

// Sets `status` and gives -1, for the failure exits of the enable flow.
int FailWith(const char* status) {
  (void)SetServiceStatus(status);  // logged by itself
  return -1;
}

// Runs the checks in a fixed order: port, then the user-home service, then the "homes" share. The
// first failure sets its own status.
int CheckEnvironment() {
  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): checking service environment...\n");
  const int conflict = CheckPortConflict();
  if (conflict == 1) {
    int port = 0;
    (void)GetPort(&port);
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): VESK: port '%d' is used", port);
    return FailWith("portconflict");
  }
  if (conflict < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): port checking failed, service will not be enabled\n");
    return FailWith("error");
  }
  if (!IsUserHomeEnabled()) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): local home service is not enabled\n");
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): UserHome is not enabled\n");
    return FailWith("homedisabled");
  }
  SDK::Share homes;
  // A "homes" share that cannot be opened gives the same status as a user-home service that is
  // switched off.
  if (homes.Open("homes", 0) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): unable to open homes\n");
    return FailWith("homedisabled");
  }
  return 0;
}

// The volume for the repository: "db-vol" when set, else the volume of the
// "homes" share's recycle bin, else the first usable volume of the list.
int FindDbVolume(std::string* volume, bool* was_configured) {
  *was_configured = GetDbVolume(volume) == 0;
  if (*was_configured) return 0;
  SDK::Share homes;
  if (homes.Open("homes", 0) == 0) {
    const std::string bin = homes.GetRecycleBinPath();
    SDK::FileSystemProperty property;
    // Uses the mount point of the filesystem that holds the recycle bin. For example, a bin inside
    // the homes share on /volume1 yields "/volume1".
    if (!bin.empty() && SDK::GetFileSystemProperty(bin, &property) == 0 && !property.mount_point.empty()) {
      *volume = property.mount_point;
      TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): get default share bin path ('%s') by homes shared folder\n",
                 volume->c_str());
      return 0;
    }
  }
  std::vector<MountEntry> volumes;
  if (ORVAVolumeListGet(&volumes) == 0) {
    for (const MountEntry& entry : volumes) {
      // Only a result of exactly 1 accepts a volume; every other value skips it with a warning.
      if (IsVolumeUsable(entry) != 1) {
        TESS_WARNING(kComponent, "[WARNING] service-ctrl(%d): skip '%s' as it is not acceptable\n",
                     entry.mount_point.c_str());
        continue;
      }
      *volume = entry.mount_point;
      TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): get default share bin path ('%s') by searching volume list\n",
                 volume->c_str());
      return 0;
    }
  }
  TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): No available volume found\n");
  return -1;
}

// Finds the repository volume and creates the repository folders. With
// "db-vol" configured its databases must be there: a volume that is not
// mounted, or a repository that lost them, is not silently replaced by an
// empty one ("dbunexist"). Without it this is a first installation.
int PrepareEnvironment(std::string* volume, std::string* sync_folder, bool* was_configured) {
  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): preparing service environment...\n");
  if (FindDbVolume(volume, was_configured) < 0) return FailWith("error");
  const std::string repo = *volume + kRepoFolder;
  *sync_folder = repo + kSyncFolder;
  // This check runs before any folder is created, so an unmounted configured volume gets no
  // folders built on its path.
  if (*was_configured && (!Exists(*sync_folder + "/" + kSyncFolderDb) || !Exists(*sync_folder + "/" + kUserDb))) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): databases under '%s' are missing\n", sync_folder->c_str());
    return FailWith("dbunexist");
  }
  // Folders are created parents first. The log folder lies outside the repository but is created
  // in the same step.
  for (const std::string& folder : {repo, *sync_folder, repo + kClientFolder, PlatformPath(kLogFolder)}) {
    if (fs_make_dirs(folder, 0755) < 0) {
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): cannot create '%s'\n", folder.c_str());
      return FailWith("error");
    }
  }
  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): database will be placed at '%s'\n", sync_folder->c_str());
  return 0;
}

int Register() {
  // A failure to write the setting is logged and the flow goes on.
  if (SetVeskEnable(true) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): failed to set vesk_enable=1 in %s (skipping)\n",
               PlatformPath(kSettingFile).c_str());
  }
  // The relay registration must return exactly 0. Volume registration, below, fails only on a
  // negative result.
  if (RunCommand({PlatformPath(kRelayDaemon), "-a", kRelayName}, true) != 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Failed to register relay service\n");
    return FailWith("error");
  }
  if (ORVAServiceVolumeRegister(kPackageName) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): ORVAServiceVolumeRegister(Tessarine): Error code = %d\n", QLIBCErrGet());
    return FailWith("error");
  }
  return 0;
}

int AddInstallingAdministrator(ServiceDatabases* databases) {
  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): first time installation, add default application privilege\n");
  const char* admin = std::getenv("ORVAPKG_USERNAME");
  // With no named administrator in the environment, a first installation ends up with no first
  // user, and this still counts as success.
  if (admin == nullptr || admin[0] == '\0') return 0;  // not installed by a named administrator
  if (SDK::GrantAppPrivilege(admin) < 0) return -1;
  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): enabling account '%s'\n", admin);
  // Reads the user back because the view id comes from the user database; a view id of 0 is
  // treated as failure.
  if (UserManager::AddUser(admin, UserManager::kLocalUser, 0) < 0) return -1;
  UserInfo user;
  if (UserManager::GetUser(admin, &user) < 0 || user.view_id == 0) return -1;
  int rotate_cnt = 0;
  ustring policy;
  // The query must return exactly 1. The rotation count and policy read from table 0 become the
  // new view's settings; in the flow test this gives "view 1 32 fifo".
  if (UserManager::QueryRotateSettingTable(0, &rotate_cnt, &policy) != 1) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): QueryRotateSettingTable failed\n");
    return -1;
  }
  if (databases->CreateView(user.view_id, rotate_cnt, policy) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): CreateView for view_id %llu (%s) failed\n",
               static_cast<unsigned long long>(user.view_id), user.name.c_str());
    return -1;
  }
  return 0;
}

void StopStartedDaemons() {
  // Stops all five daemons with no wait, including any that were never started.
  for (const Daemon& daemon : kDaemons) (void)StopDaemon(PlatformPath(daemon.pid_file), PlatformPath(daemon.program), 0);
}

int StartDaemons(const std::string& sync_folder) {
  // Any failure to read the setting falls back to kDefaultPort, so the sync daemon always gets a
  // port.
  int port = kDefaultPort;
  if (GetPort(&port) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Failed get vesk_port in %s, just use 6690\n",
               PlatformPath(kSettingFile).c_str());
    port = kDefaultPort;
  }
  for (const Daemon& daemon : kDaemons) {
    std::vector<std::string> argv = {PlatformPath(daemon.program)};
    if (daemon.program == kSyncDaemon) {
      // With the flow test's paths the sync daemon runs as "syncd -c <sync>/syncfolder-db.sqlite
      // -p <port> -u <sync>/user-db.sqlite". The other daemons get no arguments.
      argv.insert(argv.end(), {"-c", sync_folder + "/" + kSyncFolderDb, "-p", std::to_string(port), "-u",
                               sync_folder + "/" + kUserDb});
    }
    // A daemon's starter returns once it has detached; the daemon is ready
    // when its pid file names it (and its socket is there).
    const std::string socket = daemon.socket[0] != '\0' ? PlatformPath(daemon.socket) : std::string();
    // The starter must return exactly 0, and WaitForDaemon must succeed within kReadySeconds,
    // checking argv[0] and the socket path, which is empty for four of the five daemons.
    if (RunCommand(argv, true) != 0 ||
        WaitForDaemon(PlatformPath(daemon.pid_file), argv[0], socket, kReadySeconds) != 0) {
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Failed to start %s\n", daemon.name);
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): fail to run %s", daemon.starter);
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): failed to launch daemons, stop the service silently\n");
      // Rolls back the daemons already started. For example, when the cleaner fails, the cache and
      // auth daemons are stopped again.
      StopStartedDaemons();
      return -1;
    }
  }
  return 0;
}

}  // namespace

int EnableService(ServiceDatabases* databases) {
  // Checked before the lock is taken, so a package that has not been started returns -1 without
  // waiting or changing the status.
  if (!IsPackageEnabled()) {
    TESS_INFO(kComponent, "[INFO] service-ctrl(%d): package is not enabled\n");
    return -1;
  }
  FlowLock flow;
  // A lock that cannot be taken returns -1 and leaves the status unchanged.
  if (!flow.is_held()) return -1;
  // Returns 0 without touching anything when the service is already up. The flow test shows that
  // an enabler still alive in "initializing" also counts as running.
  if (CheckServiceSingleton()) {
    TESS_INFO(kComponent, "[INFO] service-ctrl(%d): service is already running\n");
    return 0;
  }
  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): change service status to initializing...\n");
  // The pid goes first: "initializing" without a live enabler reads as dead.
  if (SetEnablingPid(getpid()) < 0 || SetServiceStatus("initializing") < 0) return -1;
  // Clears any marks left by an earlier run, so they do not carry over into this one.
  RemoveMarks();

  if (CheckEnvironment() < 0) return -1;
  std::string volume;
  std::string sync_folder;
  bool was_configured = false;
  if (PrepareEnvironment(&volume, &sync_folder, &was_configured) < 0) return -1;
  if (Register() < 0) return -1;

  if (UpgradeDatabase() < 0) return -1;  // the updater's status stays
  const std::string sync_db = sync_folder + "/" + kSyncFolderDb;
  // The sync-folder database is opened after the updater has run.
  if (databases->InitializeSyncFolderDb(sync_db) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Failed to initialize sync folder data database\n");
    return FailWith("error");
  }
  UserManager::Finalize();  // a connection to another file would be kept otherwise
  if (UserManager::Initialize(sync_folder + "/" + kUserDb) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Failed to initialize sync folder user database\n");
    return FailWith("error");
  }
  // Only a first installation adds the installing administrator and stores the volume; a
  // configured volume skips both.
  if (!was_configured) {
    if (AddInstallingAdministrator(databases) < 0) return FailWith("error");
    // Written only now that the databases exist: a first enable cut short
    // before this point is a first installation again next time.
    if (SetDbVolume(volume) < 0) return FailWith("error");
  }

  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): change service status to enabled...\n");
  // The status becomes "enabled" before the daemons start. If a daemon then fails, the daemons are
  // stopped and the status becomes "error".
  if (SetServiceStatus("enabled") < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): failed to set service status to '%s'\n", "enabled");
    return FailWith("error");
  }
  if (StartDaemons(sync_folder) < 0) return FailWith("error");

  // A failed activity-log record is only logged; the service still counts as enabled.
  if (databases->WriteServiceLog(true) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Failed to write vesk enable log\n");
  }
  return 0;
}

// Unlike enable, this flow neither checks that the package is enabled nor checks the singleton.
int DisableService(ServiceDatabases* databases) {
  FlowLock flow;
  if (!flow.is_held()) return -1;
  // Only a repository move blocks the disable. An upgrade does not; instead, the first stop below
  // ends the updater, using the upgrading mark as its pid file.
  if (IsMovingDb()) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): service database is moving, abort\n");
    return -1;
  }
  struct Stop {
    const char* pid_file;
    const char* program;
    int wait_seconds;
  };
  // In the first pass the client daemon is stopped without waiting, and the sync daemon gets up to
  // 20 seconds. The second pass stops four of the daemons again, each with up to 10 seconds' wait.
  static constexpr Stop kStops[] = {
      {kUpgradingMark, kUpdater, 10},        {kClientDaemonPid, kClientDaemon, 0},
      {kSyncDaemonPid, kSyncDaemon, 20},     {kAuthDaemonPid, kAuthDaemon, 0},
      {kCleanDaemonPid, kCleanDaemon, 0},    {kCacheDaemonPid, kCacheDaemon, 0},
      {kClientDaemonPid, kClientDaemon, 10}, {kAuthDaemonPid, kAuthDaemon, 10},
      {kCleanDaemonPid, kCleanDaemon, 10},   {kCacheDaemonPid, kCacheDaemon, 10},
  };
  for (const Stop& stop : kStops) {
    (void)StopDaemon(PlatformPath(stop.pid_file), PlatformPath(stop.program), stop.wait_seconds);
  }

  (void)SetServiceStatus("disabled");
  RemoveMarks();
  if (SetVeskEnable(false) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): failed to set vesk_enable=0 in %s (skipping)\n",
               PlatformPath(kSettingFile).c_str());
  }
  if (ORVAServiceVolumeUnregister(kPackageName) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): ORVAServiceVolumeUnregister(Tessarine): Error code = %d\n", QLIBCErrGet());
  }
  if (RunCommand({PlatformPath(kRelayDaemon), "-r", kRelayName}, true) != 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Failed to unregister relay service\n");
  }
  if (databases->WriteServiceLog(false) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Failed to write vesk enable log\n");
  }
  return 0;
}

}  // namespace service
