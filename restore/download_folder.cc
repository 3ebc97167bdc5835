#include "restore/download_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"
#include "restore/folder_handle.h"
#include "restore/outcome.h"
#include "restore/syslog_message.h"

namespace restore {
namespace {

constexpr char kPrefix[] = "Tessarine.";
constexpr char kLockName[] = "restore.lock";
constexpr char kStagingPath[] = "@eaDir/@tmp";

// Opens "@eaDir/@tmp" of the sync folder and makes it root's alone.
int TakeOverStagingRoot(const DirFd& sync, DirFd* staging) {
  DirFd ea_dir;
  if (sync.OpenDir("@eaDir", &ea_dir) != 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Staging folder '%s' cannot be opened. %s\n", kStagingPath, strerror(errno));
    return errno == ELOOP || errno == ENOTDIR ? kFailed : CodeOfErrno(errno);
  }
  DirFd root;
  if (int rc = OpenOrMakeFolder(ea_dir, "@tmp", 0700, &root); rc < 0) {
    if (rc == kInTheWay) {
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Staging folder '%s' is a symbolic link or no folder, abort.\n", kStagingPath);
      return kFailed;
    }
    TESS_ERROR("default_component", "[ERROR] restore-node(%d): mkdir(%s): %s (%d)\n", kStagingPath, strerror(errno),
               errno);
    return rc;
  }
  // Taken over in place: other runs share it, so nothing in it is removed.
  if (fs_fchown(root.fd(), 0, 0) != 0 || fs_fchmod(root.fd(), 0700) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to take over staging folder '%s'. %s\n", kStagingPath, strerror(err));
    return CodeOfErrno(err);  // not root's alone: not used
  }
  *staging = std::move(root);
  return 0;
}

// Takes the staging lock, a file that only root can open, waiting at most
// `wait`; re-checks that the name still leads to the locked file.
int LockStagingRoot(const DirFd& staging, std::chrono::milliseconds wait, ScopedFd* lock) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    ScopedFd fd;
    struct stat st;
    if (staging.OpenFile(kLockName, O_RDWR | O_CREAT, 0600, &fd) != 0 || fstat(fd.get(), &st) != 0 ||
        !S_ISREG(st.st_mode) || (st.st_uid != 0 && fs_fchown(fd.get(), 0, 0) != 0) ||
        ((st.st_mode & 07777) != 0600 && fs_fchmod(fd.get(), 0600) != 0)) {
      const int err = errno;
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to open the staging lock in '%s'. %s\n", kStagingPath, strerror(err));
      return CodeOfErrno(err);
    }
    while (fs_flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return kFailed;
      if (std::chrono::steady_clock::now() >= deadline) {
        RESTORE_SYSLOG(kRestoreNode,
                       "%s:%d Staging folder '%s' stayed locked by another process for %lld ms, abort.\n",
                       kStagingPath, static_cast<long long>(wait.count()));
        return kFailed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    struct stat named;
    if (staging.Stat(kLockName, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
      *lock = std::move(fd);
      return 0;
    }
    // The name was replaced between the open and the lock: lock the new one.
  }
}

// Folders of runs that ended without cleaning up: made by root with mode
// 0700, and nobody holds their lock. Nothing else in the root is touched.
void RemoveStaleFolders(const DirFd& staging) {
  std::vector<std::string> names;
  if (staging.List(&names) != 0) return;
  for (const std::string& name : names) {
    if (name.rfind(kPrefix, 0) != 0) continue;
    DirFd folder;
    struct stat st;
    if (staging.OpenDir(name.c_str(), &folder) != 0 || folder.Stat("", &st) != 0 || st.st_uid != 0 ||
        (st.st_mode & 07777) != 0700) {
      continue;
    }
    if (fs_flock(folder.fd(), LOCK_EX | LOCK_NB) != 0) continue;  // a live run
    (void)staging.RemoveTree(name.c_str());  // best effort: a later run tries again
  }
}

// Makes a fresh "Tessarine.XXXXXX" in `staging`; its name in `*name`.
int MakeFolder(const DirFd& staging, std::string* name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = kPrefix;
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    if (staging.MakeDir(candidate.c_str(), 0700) == 0) {
      *name = candidate;
      return 0;
    }
    if (errno != EEXIST) return CodeOfErrno(errno);
  }
  return kFailed;
}

}  // namespace

int DownloadFolder::Create(const DirFd& sync, std::chrono::milliseconds lock_wait) {
  if (int rc = TakeOverStagingRoot(sync, &m_staging); rc < 0) return rc;
  // Sweeping and creating under the staging lock keeps one run from taking
  // another's folder in the moment before that one locks it.
  ScopedFd lock;
  if (int rc = LockStagingRoot(m_staging, lock_wait, &lock); rc < 0) return rc;
  RemoveStaleFolders(m_staging);
  std::string name;
  if (int rc = MakeFolder(m_staging, &name); rc < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to create a download folder in '%s'. %s\n", kStagingPath, strerror(errno));
    return rc;
  }
  m_name = name;
  if (m_staging.OpenDir(name.c_str(), &m_folder) != 0 || fs_flock(m_folder.fd(), LOCK_EX) != 0) {
    return CodeOfErrno(errno);
  }
  return 0;
}

void DownloadFolder::Remove() {
  if (!m_name.empty() && m_staging.is_open()) (void)m_staging.RemoveTree(m_name.c_str());  // not examined
  m_name.clear();
  m_folder = DirFd();
  m_staging = DirFd();
}

}  // namespace restore
