// The private folder a restore rebuilds its item in, inside the staging root
// "@eaDir/@tmp" of the sync folder. A running restore holds a lock on its
// folder, so a later run tells the folders of killed runs from live ones and
// removes them.
#pragma once

#include <string>

namespace restore {

class DownloadFolder {
 public:
  DownloadFolder() = default;
  ~DownloadFolder();
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;

  // Removes the folders of earlier runs that no process holds any more,
  // then creates and locks a fresh "Tessarine.XXXXXX" in `staging_root`
  // (which must exist). 0 or -1.
  [[nodiscard]] int Create(const std::string& staging_root);
  // Removes the folder with everything in it and lets go of the lock.
  void Remove();
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  int m_lock = -1;
};

}  // namespace restore
