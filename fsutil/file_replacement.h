// "Write beside, then rename": a new file created in the folder of the file it
// will replace, filled by the caller and renamed over the old one in one step,
// so that the path holds the old content or the complete new one, never a mix
// and never nothing. The folder is held as a handle from creation to rename.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "fsutil/dir_fd.h"
#include "fsutil/scoped_fd.h"

// What Commit does to make the replacement last.
enum class Durability {
  // The new file is fsynced before the rename and the folder after it: after
  // a crash or a power loss the path holds the old or the complete new file.
  kSynced,
  // No fsync, for records rewritten many times a second: a crash of the
  // process leaves the old or the new file, but after a power loss the new
  // file may be empty. An existing file is exchanged with the new one and
  // then removed, which spares ext4 the flush a rename over a file forces.
  kUnsynced,
};

class FileReplacement {
 public:
  FileReplacement() = default;
  // Removes the new file unless Commit succeeded.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Opens the folder of `path` and creates a fresh, empty file beside it,
  // named "<name>.tmp.<8 characters>", with `mode` less the umask. Returns 0,
  // or -1 with errno set.
  [[nodiscard]] int Create(const std::string& path, mode_t mode);
  // The new file, open for writing.
  int fd() const { return m_file.get(); }
  const std::string& temp_path() const { return m_temp_path; }
  // Gives the new file the owner, the mode and the extended attributes (the
  // ACL among them) of the file it will replace, when there is one. An owner
  // or attribute the process may not set is left out. Returns 0, or -1 with
  // errno set.
  [[nodiscard]] int KeepAttributesOfReplaced();
  // Puts the new file in place with `durability`. Returns 0, or -1 with errno
  // set and the new file removed; the old file is then untouched.
  [[nodiscard]] int Commit(Durability durability);

 private:
  DirFd m_folder;
  std::string m_name;       // of the file to replace, in m_folder
  std::string m_temp_name;  // of the new file, in m_folder
  std::string m_temp_path;
  ScopedFd m_file;
  bool m_pending = false;   // the new file exists and is not in place
};

// Replaces the content of `path` with `bytes` through a FileReplacement.
// An existing file keeps its owner, mode and attributes; a new one gets
// `mode` less the umask. Returns 0, or -1 with errno set.
[[nodiscard]] int fs_replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                                  Durability durability);

// Copies the owner, mode and extended attributes of the open file `from`
// onto the open file `to`; an owner or attribute this process may not set
// (EPERM, ENOTSUP) is left out. Returns 0, or -1 with errno set.
[[nodiscard]] int fs_copy_attributes(int from, int to);
