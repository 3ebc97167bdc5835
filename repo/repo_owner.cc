/*
 * Opens a repository owner in a fixed order: it resolves the text to an account or share user,
 * opens that user's view and the view's store, fetches the cipher key for an encrypted share,
 * makes the scratch folder, takes the writer lock and then settles staged bases. The lock comes
 * before the sweep of the scratch folder, so the sweep cannot delete another command's files.
 * PendingBasisPath writes names that FinishKilledCommit parses back. Scratch hands out temporary
 * paths and registers each one in its removal list.
 */
#include "repo/repo_owner.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fsutil/dir_fd.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_calls.h"
#include "repo/local_tree.h"
#include "sdk/share_cipher_key.h"
#include "userdb/user_manager.h"

namespace repo {
namespace {

// Must match the literal in FinishKilledCommit's sscanf pattern. If the two differ, staged bases
// are deleted instead of moved into place.
constexpr char kPendingPrefix[] = "basis-";

// Completes the staged bases of a killed commit: a basis whose content is
// the newest of its file in the store goes into place (the store's
// transaction was committed), any other is dropped with every other scratch
// file. Runs under the writer lock, so nothing else uses the folder.
int FinishKilledCommit(Owner& owner, std::string* error) {
  DirFd dir;
  std::vector<std::string> names;
  if (DirFd::Open(owner.tmp.c_str(), &dir) != 0 || dir.List(&names) != 0) {
    *error = FileError("list", owner.tmp, errno);
    return -1;
  }
  for (const std::string& name : names) {
    const std::string path = owner.tmp + "/" + name;
    unsigned long long file_id = 0, content_id = 0;
    char tail = 0;
    uint64_t newest = 0;
    // The name matches only when sscanf returns exactly 2. Any trailing character fills tail and
    // makes it 3, so the entry is treated as scratch. For example, "basis-5-9" gives file 5 and
    // content 9, and it is moved only when the store's newest content for file 5 is 9.
    if (std::sscanf(name.c_str(), "basis-%llu-%llu%c", &file_id, &content_id, &tail) == 2 &&
        owner.store.NewestContent(file_id, &newest) == 0 && newest == content_id && content_id != 0) {
      if (fs_rename(path.c_str(), owner.store.BasisPath(file_id).c_str()) != 0) {
        *error = FileError("move the staged basis into place:", path, errno);
        return -1;
      }
      continue;
    }
    if (dir.RemoveTree(name.c_str()) != 0) {
      *error = FileError("remove the scratch file", path, errno);
      return -1;
    }
  }
  return 0;
}

int TakeWriterLock(Owner& owner, std::string* error) {
  const std::string path = owner.store.folder() + "/writer.lock";
  const int fd = fs_open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = FileError("open the lock file", path, errno);
    return -1;
  }
  // The descriptor is stored before locking so it already has an owner when flock fails.
  owner.lock = std::make_unique<ScopedFd>(fd);
  // Blocking lock: it waits until the command holding the lock lets go.
  if (fs_flock(fd, LOCK_EX) != 0) {
    *error = FileError("lock", path, errno);
    return -1;
  }
  return 0;
}

}  // namespace

std::string PendingBasisPath(const Owner& owner, uint64_t file_id, uint64_t content_id) {
  return owner.tmp + "/" + kPendingPrefix + std::to_string(file_id) + "-" + std::to_string(content_id);
}

std::string Scratch::New() {
  ustring path;
  (void)FSCreateTempPath(m_folder, &path);  // an empty path fails the step that uses it
  m_files.Add(path);
  return path;
}

int OpenOwner(const std::string& text, Owner* owner, std::string* error) {
  // A leading "@" selects a share. Empty text falls through to an account lookup.
  const bool is_share = !text.empty() && text.front() == '@';
  const std::string name = is_share ? text.substr(1) : text;
  const int rc = is_share ? UserManager::GetShareUser(name, &owner->user) : UserManager::GetUser(name, &owner->user);
  if (rc < 0 || owner->user.view_id == 0) {
    *error = "unknown owner " + text + " (add it with add-user or add-share)";
    return -1;
  }
  if (db::Manager::GetViewDB(owner->user.view_id, owner->view) < 0 ||
      db::Manager::GetFileDB(owner->view.StoreUuid(), owner->store, false, "") < 0) {
    *error = "cannot open the view of " + text;
    return -1;
  }
  const bool encrypted = owner->user.user_type == UserManager::kShareUser &&
                         (owner->user.attribute & UserManager::kAttrEncryptedShare) != 0;
  if (encrypted && !SDK::GetShareCipherKey(name, &owner->key, 1)) {
    *error = "cannot get the cipher key of share " + name + " (is cloud-cached running?)";
    return -1;
  }
  owner->tmp = owner->store.folder() + "/tmp";
  // EEXIST is accepted because the folder stays in place between runs.
  if (fs_mkdir(owner->tmp.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = FileError("create", owner->tmp, errno);
    return -1;
  }
  if (TakeWriterLock(*owner, error) < 0) return -1;
  return FinishKilledCommit(*owner, error);
}

}  // namespace repo
