#include "restore/download_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fsutil/file_op.h"

namespace restore {
namespace {

constexpr char kPrefix[] = "Tessarine.";

// An open, locked folder descriptor, or -1.
int LockFolder(const std::string& path, int how) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, how) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Folders of runs that ended without cleaning up: nobody holds their lock.
void RemoveStaleFolders(const std::string& staging_root) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(staging_root.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) == 0) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string path = staging_root + "/" + name;
    const int fd = LockFolder(path, LOCK_EX | LOCK_NB);
    if (fd < 0) continue;  // a live run, or not a folder we made
    (void)FSRemove(path);  // best effort: a later run tries again
    close(fd);
  }
}

}  // namespace

DownloadFolder::~DownloadFolder() {
  if (m_lock >= 0) close(m_lock);
}

int DownloadFolder::Create(const std::string& staging_root) {
  // Sweeping and creating under the staging root's lock keeps one run from
  // taking another's folder in the moment before that one locks it.
  const int root_lock = LockFolder(staging_root, LOCK_EX);
  if (root_lock < 0) return -1;
  RemoveStaleFolders(staging_root);
  char path[4096];
  const int n = std::snprintf(path, sizeof path, "%s/%sXXXXXX", staging_root.c_str(), kPrefix);
  int rc = -1;
  if (n > 0 && static_cast<size_t>(n) < sizeof path && mkdtemp(path) != nullptr) {
    m_path = path;
    m_lock = LockFolder(m_path, LOCK_EX);
    rc = m_lock >= 0 ? 0 : -1;
  }
  close(root_lock);
  return rc;
}

void DownloadFolder::Remove() {
  if (!m_path.empty()) (void)FSRemove(m_path);  // its result is not examined
  m_path.clear();
  if (m_lock >= 0) close(m_lock);
  m_lock = -1;
}

}  // namespace restore
