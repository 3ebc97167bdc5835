// The private folder a restore rebuilds its item in, inside the staging root
// "@eaDir/@tmp" of the sync folder. The staging root belongs to root alone
// (mode 0700) while a restore uses it, so the owner cannot reach into it;
// it is reached through handles only. A running restore holds a lock on its
// folder, so a later run tells the folders of killed runs from live ones and
// removes them.
#pragma once

#include <chrono>
#include <string>

#include "fsutil/dir_fd.h"

namespace restore {

// How long a run waits for another run's sweep of the staging root.
constexpr std::chrono::milliseconds kStagingLockWait{30000};

class DownloadFolder {
 public:
  DownloadFolder() = default;
  ~DownloadFolder() { Remove(); }
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;

  // Opens the staging root of the sync folder `sync` without following a
  // link, making it when missing and taking it over in place otherwise (root
  // owner, mode 0700); waits at most `lock_wait` for the staging lock;
  // removes the folders of earlier runs that no process holds any more; then
  // creates and locks a fresh "Tessarine.XXXXXX". 0, kNoSpace or kFailed
  // (logged; also when "@eaDir" or the staging root is a link or no folder).
  [[nodiscard]] int Create(const DirFd& sync, std::chrono::milliseconds lock_wait = kStagingLockWait);
  // Removes the folder with everything in it, without following a link, and
  // lets go of the lock.
  void Remove();

  // The folder's handle, valid until Remove.
  const DirFd& folder() const { return m_folder; }

 private:
  DirFd m_staging;
  DirFd m_folder;
  std::string m_name;
};

}  // namespace restore
