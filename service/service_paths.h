// The fixed files, programs and sockets of the package service. Each is a
// fixed path: callers pass it through PlatformPath before use.
#pragma once

namespace service {

// Only the existence of this mark is tested (IsPackageEnabled), never its content.
inline constexpr char kPackageEnabledMark[] = "/var/packages/Tessarine/enabled";
// Key-value file holding "status" and, during an enable, the enabling pid beside it.
inline constexpr char kEnableStatusFile[] = "/var/packages/Tessarine/etc/enable_status";
inline constexpr char kSettingFile[] = "/var/packages/Tessarine/etc/setting.conf";
inline constexpr char kSettingLockFile[] = "/var/packages/Tessarine/etc/setting.conf.lock";
// Held around every enable and disable, so that they never run side by side.
inline constexpr char kServiceLockFile[] = "/var/packages/Tessarine/etc/service-ctrl.lock";
// Holds "db-vol", the volume that the repository folders lie on.
inline constexpr char kDbPathFile[] = "/var/packages/Tessarine/etc/db-path.conf";
// Holds the updater's pid; IsUpgrading tells a live updater from a leftover mark by it.
inline constexpr char kUpgradingMark[] = "/usr/orva/etc/packages/Tessarine/vesk_upgrading_mark";
// Read as a pid file: the status "moving_db" reads as "error" unless the pid in it runs.
inline constexpr char kRepoMovingMark[] = "/tmp/sf_repo_mv";
// One view id per line; a line "0" freezes every view.
inline constexpr char kFreezeFile[] = "/tmp/vesk_diskfull_freeze_2";
inline constexpr char kLogFolder[] = "/var/log/vesk";

// Each pid file is read with QLIBCReadPidFile and checked with QLIBCProcAlive.
inline constexpr char kSyncDaemonPid[] = "/var/run/orvasyncfolder.pid";
inline constexpr char kAuthDaemonPid[] = "/var/run/cloud-authd.pid";
inline constexpr char kCleanDaemonPid[] = "/var/run/cloud-cleand.pid";
inline constexpr char kCacheDaemonPid[] = "/var/run/cloud-cached.pid";
inline constexpr char kClientDaemonPid[] = "/var/run/cloud-clientd.pid";

inline constexpr char kCacheDaemon[] = "/var/packages/Tessarine/target/sbin/cloud-cached";
inline constexpr char kAuthDaemon[] = "/var/packages/Tessarine/target/sbin/cloud-authd";
inline constexpr char kCleanDaemon[] = "/var/packages/Tessarine/target/sbin/cloud-cleand";
inline constexpr char kClientDaemon[] = "/var/packages/Tessarine/target/sbin/orva-cloud-clientd";
inline constexpr char kSyncDaemon[] = "/var/packages/Tessarine/target/sbin/syncd";
inline constexpr char kUpdater[] = "/var/packages/Tessarine/target/bin/updater-svr";
inline constexpr char kRelayDaemon[] = "/usr/orva/sbin/orvarelayd";

inline constexpr char kUserDbHandlerSocket[] = "/tmp/user_db_handler_sock";
inline constexpr char kClientControlSocket[] = "/tmp/cloud-clientd-control";
inline constexpr char kCacheDaemonSocket[] = "/tmp/cloud-cached-socket";

// Folders of the repository on the database volume.
inline constexpr char kRepoFolder[] = "/@tessarine";
// Each folder starts with a slash because it is appended directly to the db-vol value.
inline constexpr char kSyncFolder[] = "/@sync";
inline constexpr char kClientFolder[] = "/@clientd";
// Bare file names, with no leading slash, unlike the folders above.
inline constexpr char kSyncFolderDb[] = "syncfolder-db.sqlite";
inline constexpr char kUserDb[] = "user-db.sqlite";

// Used by GetPort when "vesk_port" is missing or empty, and written back in that case.
inline constexpr int kDefaultPort = 6690;

}  // namespace service
