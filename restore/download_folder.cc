#include "restore/download_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "restore/syslog_message.h"

namespace restore {
namespace {

constexpr char kPrefix[] = "Tessarine.";
constexpr char kLockName[] = "restore.lock";
constexpr char kStagingPath[] = "@eaDir/@tmp";
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens "@eaDir/@tmp" of the sync folder and makes it root's alone.
int TakeOverStagingRoot(int sync_fd, WalkFd* staging) {
  WalkFd ea_dir(openat(sync_fd, "@eaDir", kFolderFlags));
  if (ea_dir.get() < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Staging folder '%s' cannot be opened. %s\n", kStagingPath, strerror(errno));
    return kFailed;
  }
  WalkFd root;
  if (int rc = OpenOrMakeFolder(ea_dir.get(), "@tmp", 0700, &root); rc < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Staging folder '%s' is a symbolic link or no folder, abort.\n", kStagingPath);
    return rc == kInTheWay ? kFailed : rc;
  }
  // Taken over in place: other runs share it, so nothing in it is removed.
  if (fchown(root.get(), 0, 0) != 0 || fchmod(root.get(), 0700) != 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to take over staging folder '%s'. %s\n", kStagingPath, strerror(errno));
    return kFailed;
  }
  *staging = std::move(root);
  return 0;
}

// Takes the staging lock, a file that only root can open, waiting at most
// `wait`; re-checks that the name still leads to the locked file.
int LockStagingRoot(int staging, std::chrono::milliseconds wait, WalkFd* lock) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    WalkFd fd(openat(staging, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_uid != 0 && fchown(fd.get(), 0, 0) != 0) || ((st.st_mode & 07777) != 0600 && fchmod(fd.get(), 0600) != 0)) {
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to open the staging lock in '%s'. %s\n", kStagingPath, strerror(errno));
      return kFailed;
    }
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return CodeOfErrno(errno);
      if (std::chrono::steady_clock::now() >= deadline) {
        RESTORE_SYSLOG(kRestoreNode, "%s:%d Staging folder '%s' stayed locked by another process for %lld ms, abort.\n",
                       kStagingPath, static_cast<long long>(wait.count()));
        return kFailed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    struct stat named;
    if (fstatat(staging, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino) {
      *lock = std::move(fd);
      return 0;
    }
    // The name was replaced between the open and the lock: lock the new one.
  }
}

// Folders of runs that ended without cleaning up: made by root with mode
// 0700, and nobody holds their lock. Nothing else in the root is touched.
void RemoveStaleFolders(int staging) {
  std::vector<std::string> names;
  if (DIR* dir = fdopendir(dup(staging))) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) == 0) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  for (const std::string& name : names) {
    WalkFd folder(openat(staging, name.c_str(), kFolderFlags));
    struct stat st;
    if (folder.get() < 0 || fstat(folder.get(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 07777) != 0700) continue;
    if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live run
    (void)RemoveTreeAt(staging, name);  // best effort: a later run tries again
  }
}

// Makes a fresh "Tessarine.XXXXXX" in `staging`; its name in `*name`.
int MakeFolder(int staging, std::string* name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = kPrefix;
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    if (mkdirat(staging, candidate.c_str(), 0700) == 0) {
      *name = candidate;
      return 0;
    }
    if (errno != EEXIST) return CodeOfErrno(errno);
  }
  return kFailed;
}

}  // namespace

int DownloadFolder::Create(int sync_fd, std::chrono::milliseconds lock_wait) {
  if (int rc = TakeOverStagingRoot(sync_fd, &m_staging); rc < 0) return rc;
  // Sweeping and creating under the staging lock keeps one run from taking
  // another's folder in the moment before that one locks it.
  WalkFd lock;
  if (int rc = LockStagingRoot(m_staging.get(), lock_wait, &lock); rc < 0) return rc;
  RemoveStaleFolders(m_staging.get());
  std::string name;
  if (int rc = MakeFolder(m_staging.get(), &name); rc < 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to create a download folder in '%s'. %s\n", kStagingPath, strerror(errno));
    return rc;
  }
  m_name = name;
  m_folder = WalkFd(openat(m_staging.get(), name.c_str(), kFolderFlags));
  if (m_folder.get() < 0 || flock(m_folder.get(), LOCK_EX) != 0) return kFailed;
  m_path = "/proc/self/fd/" + std::to_string(m_folder.get());
  return 0;
}

void DownloadFolder::Remove() {
  if (!m_name.empty() && m_staging.get() >= 0) (void)RemoveTreeAt(m_staging.get(), m_name);  // not examined
  m_name.clear();
  m_path.clear();
  m_folder.Reset();
  m_staging.Reset();
}

}  // namespace restore
