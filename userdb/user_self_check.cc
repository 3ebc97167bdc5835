// UserManager::SelfCheck: brings user_table in line with the platform. Rows
// of accounts and shares that are gone are removed; names, groups, expiry
// and watched folders that changed are taken over.
#include <string>
#include <vector>

#include "fsutil/logger.h"
#include "sdk/platform_wrappers.h"
#include "sdk/share.h"
#include "sdk/user.h"
#include "userdb/platform_services.h"
#include "userdb/user_manager.h"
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
  if (account.OpenByUid(stored.uid) < 0) {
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
  bool remove = share.Open(user.name, 0) < 0;
  if (!remove) {
    const bool is_encrypted_share_user = user.user_type == kShareUser && (user.attribute & kAttrEncryptedShare) != 0;
    if (IsOnVolumeWithoutMarkers(share.GetPath(), {"#snapshot"}, m_mounts_path) == 1 && !is_encrypted_share_user) {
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
  if (CheckLdapService() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck CheckLdapService fail");
    return -1;
  }
  if (CheckDomainService() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck CheckDomainService fail");
    return -1;
  }
  if (db == nullptr || BeginTransaction() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck BeginTransaction fail");
    return -1;
  }
  if (CheckUser(removed) < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck CheckUser fail");
    (void)RollbackTransaction();  // a failed rollback is logged by itself
    return -1;
  }
  if (EndTransaction() < 0) {
    TESS_ERROR(kComponent, "[ERROR] user-mgr(%d): UserManager::SelfCheck EndTransaction fail");
    (void)RollbackTransaction();
    return -1;
  }
  return 0;
}
