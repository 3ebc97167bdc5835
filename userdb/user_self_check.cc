// UserManager::SelfCheck: brings user_table in line with the platform. Rows
// of accounts and shares that are gone are removed; names, groups, expiry
// and watched folders that changed are taken over.
//
// A row goes only on a definite answer: the platform says the account or
// share does not exist, the share lies on a volume that cannot hold a synced
// share, or it is a replica. Any other failure (an unreadable passwd file, a
// shares.conf that does not parse) fails the whole check, which then rolls
// back. The check holds the user-database lock from start to end; the
// operations it calls run under that one lock.
#include <string>
#include <vector>

#include "fsutil/logger.h"
#include "platform/platform_error.h"
#include "sdk/platform_wrappers.h"
#include "sdk/share.h"
#include "sdk/user.h"
#include "userdb/platform_services.h"
#include "userdb/user_manager.h"
#include "platform/mount_table.h"
#include "userdb/user_db_lock.h"
#include "userdb/volume_marker.h"

ustring UserManager::m_mounts_path = "/proc/mounts";

namespace {

constexpr char kComponent[] = "user_mgr_debug";
constexpr unsigned kPageSize = 1000;

// The folder that the package watches for an account: its resolved home
// folder followed by "/Tessarine" while the user-home service is on and the
// home folder exists; empty otherwise.
ustring WatchPathOf(const SDK::User& user) {
  if (!IsUserHomeEnabled() || !user.HomeExists()) return ustring();
  const std::string resolved = SDK::ResolvePath(user.GetHomePath());
  if (resolved.empty()) return ustring();
  return ustring(resolved + "/Tessarine");
}

void NoteRemoved(std::vector<ustring>* removed, const ustring& name) {
  if (removed != nullptr) removed->push_back(name);
}

}  // namespace

int UserManager::CheckLdapService() {
  if (IsLdapClientEnabled()) return 0;
  if (DeleteUserByUserType(kLdapUser) < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CheckLdapService DeleteUserByUserType fail (LDAP)");
    return -1;
  }
  return 0;
}

int UserManager::CheckDomainService() {
  if (IsDomainEnabled()) return 0;
  if (DeleteUserByUserType(kDomainUser) < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CheckLdapService DeleteUserByUserType fail (DOMAIN)");
    return -1;
  }
  return 0;
}

int UserManager::CheckNormalUser(const UserInfo& stored, std::vector<ustring>* removed) {
  SDK::User account;
  QLIBCErrSet(kPlatformErrNone);
  if (account.OpenByUid(stored.uid) < 0) {
    if (QLIBCErrGet() != kPlatformErrNotFound) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CheckNormalUser cannot look up uid %u of %s: %d\n",
                 static_cast<unsigned>(stored.uid), stored.name.c_str(), QLIBCErrGet());
      return -1;
    }
    if (RemoveUserNoTransaction(stored) < 0) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CheckNormalUser fail to RemoveUserNoTransaction %s\n",
                 stored.name.c_str());
      return -1;
    }
    NoteRemoved(removed, stored.name);
    return 0;
  }

  UserInfo user = stored;
  bool changed = false;
  if (user.gid != account.GetGid()) {
    user.gid = account.GetGid();
    changed = true;
  }
  const bool expired = account.IsExpired();
  if (expired != ((user.attribute & kAttrExpired) != 0)) {
    user.attribute = expired ? (user.attribute | kAttrExpired) : (user.attribute & ~kAttrExpired);
    changed = true;
  }

  const ustring current_name = account.GetName();
  if (current_name != user.name) {
    TESS_INFO(kComponent,
              "[INFO] user-mgr(%d): UserManager::Check Normal user user name change, remove session of user '%s'\n",
              user.name.c_str());
    if (RemoveSession(user) < 0) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): remove user %s sesion failed \n", user.name.c_str());
      return -1;
    }
    if (UpdateUserName(user.view_id, current_name) < 0) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): update local user name failed \n");
      return -1;
    }
    user.name = current_name;
  }

  const ustring watch_path = WatchPathOf(account);
  if (UpdateWatchPath(user.view_id, watch_path) < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CheckNormalUser failed to update watch path '%s'' to '%s'",
               user.watch_path.c_str(), watch_path.c_str());
    return -1;
  }

  if (changed && UpdateUserAttrAndGid(user.view_id, user.attribute, user.gid) < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CheckNormalUser fail to UpdateUserAttrAndGid %s\n",
               user.name.c_str());
    return -1;
  }
  return 0;
}

int UserManager::CheckShareUser(const UserInfo& user, std::vector<ustring>* removed) {
  SDK::Share share;
  QLIBCErrSet(kPlatformErrNone);
  bool remove = share.Open(user.name, 0) < 0;
  if (remove && QLIBCErrGet() != kPlatformErrNotFound) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CheckShareUser cannot look up share %s: %d\n",
               user.name.c_str(), QLIBCErrGet());
    return -1;
  }
  if (!remove) {
    const bool is_encrypted_share_user = user.user_type == kShareUser && (user.attribute & kAttrEncryptedShare) != 0;
    if (IsOnVolumeWithoutMarkers(share.GetPath(), {kVolumeMarkSyncable}, m_mounts_path) == 1 &&
        !is_encrypted_share_user) {
      remove = true;
    } else if (share.IsReplicaTarget()) {
      remove = true;
    }
  }
  if (!remove) {
    const ustring path = share.GetPath();
    if (path == user.watch_path) return 0;
    if (UpdateWatchPath(user.view_id, path) < 0) {
      TESS_ERROR(kComponent,
                 "[ERROR] user-mgr(%d): UserManager::CheckShareUser fail to update watch path %s to share '%s'.\n",
                 path.c_str(), user.name.c_str());
      return -1;
    }
    return 0;
  }
  if (RemoveShareUser(user) < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::CheckShareUser fail to RemoveShareUser %s\n",
               user.name.c_str());
    return -1;
  }
  NoteRemoved(removed, user.name);
  return 0;
}

int UserManager::CheckUser(std::vector<ustring>* removed) {
  // Every page is read before any row is checked: removing rows while paging
  // would shift the offsets and skip users.
  std::vector<UserInfo> users;
  unsigned offset = 0;
  for (;;) {
    const int read = EnumUser(&users, kPageSize, &offset, false);
    if (read < 0) {
      TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): Failed to enumerate users\n");
      return -1;
    }
    if (static_cast<unsigned>(read) < kPageSize) break;
  }
  for (const UserInfo& user : users) {
    switch (user.user_type) {
      case kShareUser:
        if (CheckShareUser(user, removed) < 0) {
          TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): Failed to CheckShareUser %s\n", user.name.c_str());
          return -1;
        }
        break;
      case kLocalUser:
        if (CheckNormalUser(user, removed) < 0) {
          TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): Failed to CheckLocalUser %s\n", user.name.c_str());
          return -1;
        }
        break;
      case kLdapUser:
      case kDomainUser:
        break;  // directory accounts are kept as they are
      default:
        break;
    }
  }
  return 0;
}

int UserManager::SelfCheck(std::vector<ustring>* removed) {
  UserDbLock guard;
  if (!guard.CheckOpen("SelfCheck")) return -1;
  // One transaction around every change, the directory services included, so
  // that a check that fails half-way leaves the table as it was.
  if (BeginTransaction() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck BeginTransaction fail");
    return -1;
  }
  std::vector<ustring> noted;
  bool failed = true;
  if (CheckLdapService() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck CheckLdapService fail");
  } else if (CheckDomainService() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck CheckDomainService fail");
  } else if (CheckUser(&noted) < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck CheckUser fail");
  } else if (EndTransaction() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck EndTransaction fail");
  } else {
    failed = false;
  }
  if (failed) {
    (void)RollbackTransaction();  // a failed rollback is logged by itself
    return -1;
  }
  if (removed != nullptr) removed->insert(removed->end(), noted.begin(), noted.end());
  return 0;
}
