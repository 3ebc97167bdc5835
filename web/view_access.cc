/*
 * Decides which user-database views an account may see and restore into. LoadViewer fetches the
 * account, its administrator flag and a group-membership test. Classify then judges each row, and
 * the listing sorts the account's own view first, then other home views, then shares, each group
 * by name. Every read of the user database is made under the shared DatabaseMutex.
 */
#include "web/view_access.h"

#include <algorithm>
#include <memory>

#include "platform/accounts.h"
#include "userdb/user_manager.h"
#include "web/database_lock.h"
#include "web/folder_access.h"

namespace web {
namespace {

struct Viewer {
  std::unique_ptr<OrvaUser> account;
  bool is_admin = false;
  AccountFacts facts;
};

int LoadViewer(const std::string& user, Viewer* out) {
  // A failure at any step returns -1 to the caller, so a half-loaded viewer is never used.
  if (ORVAUserGet(user, &out->account) != 0) return -1;
  const int admin = QLIBGroupIsAdminGroupMem(user);
  // A negative answer from the admin check is an error; only 1 means the account is a member.
  if (admin < 0) return -1;
  out->is_admin = admin == 1;
  // The account is copied so that the in_group closure keeps its own gid and name rather than
  // reaching through the viewer's pointer.
  const OrvaUser account = *out->account;
  out->facts.uid = account.uid;
  // The account is in a group when that group is its primary one or lists its name among the
  // members; a group that cannot be read grants nothing.
  out->facts.in_group = [account](gid_t gid) {
    if (gid == account.gid) return true;
    std::unique_ptr<OrvaGroup> group;
    if (ORVAGroupGetByGID(gid, &group) != 0) return false;
    return std::find(group->members.begin(), group->members.end(), account.name) != group->members.end();
  };
  return 0;
}

// Fills `*out` for one user-database row. False when the viewer may not see it.
bool Classify(const Viewer& viewer, const UserInfo& row, VisibleView* out) {
  out->view_id = row.view_id;
  out->name = row.name.c_str();
  out->is_share = row.user_type == UserManager::kShareUser;
  if (viewer.is_admin) {
    out->can_restore = true;
    return true;
  }
  // A home view is visible, and restorable, only to the account of the same name.
  if (!out->is_share) {
    out->can_restore = out->name == viewer.account->name;
    return out->can_restore;
  }
  FolderFacts folder;
  if (ReadFolderFacts(row.watch_path.c_str(), &folder) != 0) return false;
  if (!FolderGrants(folder, viewer.facts, Access::kRead)) return false;
  // Read access on the folder makes a share visible; write access on the same folder adds the
  // right to restore.
  out->can_restore = FolderGrants(folder, viewer.facts, Access::kWrite);
  return true;
}

int ReadRows(std::vector<UserInfo>* rows) {
  std::lock_guard<std::mutex> lock(DatabaseMutex());
  return UserManager::EnumUser(rows) < 0 ? -1 : 0;
}

}  // namespace

int ListVisibleViews(const std::string& user, std::vector<VisibleView>* out) {
  Viewer viewer;
  std::vector<UserInfo> rows;
  if (LoadViewer(user, &viewer) != 0 || ReadRows(&rows) != 0) return -1;
  std::vector<VisibleView> views;
  for (const UserInfo& row : rows) {
    VisibleView view;
    // Rows whose view_id is 0 are skipped.
    if (row.view_id != 0 && Classify(viewer, row, &view)) views.push_back(view);
  }
  // For example, user "bob" who sees the home views of alice and bob and the share "data" gets
  // them in the order bob, alice, data.
  std::sort(views.begin(), views.end(), [&](const VisibleView& a, const VisibleView& b) {
    const bool a_own = !a.is_share && a.name == user;
    const bool b_own = !b.is_share && b.name == user;
    if (a_own != b_own) return a_own;
    if (a.is_share != b.is_share) return !a.is_share;
    return a.name < b.name;
  });
  *out = std::move(views);
  return 0;
}

int FindVisibleView(const std::string& user, uint64_t view_id, VisibleView* out) {
  Viewer viewer;
  if (LoadViewer(user, &viewer) != 0) return -1;
  UserInfo row;
  int found;
  {
    std::lock_guard<std::mutex> lock(DatabaseMutex());
    found = UserManager::GetUserByDefaultView(view_id, &row);
  }
  // A 0 (no such view) or a negative error from the lookup is passed back unchanged.
  if (found <= 0) return found;
  return Classify(viewer, row, out) ? 1 : 0;
}

}  // namespace web
