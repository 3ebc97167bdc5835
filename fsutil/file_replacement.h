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
  // Removes the new file unless it was put in place.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Opens the folder of `path` (links on the way followed) and creates a
  // fresh, empty file beside it, named "<name>.tmp.<8 characters>", with
  // `mode` less the umask. Returns 0, or -1 with errno set.
  [[nodiscard]] int Create(const std::string& path, mode_t mode);
  // A replacement by nothing, for a set installed together: the file at
  // `path`, when there is one, goes away with the set. A missing folder is
  // no error. Returns 0, or -1 with errno set.
  [[nodiscard]] int CreateRemoval(const std::string& path);
  // The new file, open for writing.
  int fd() const { return m_file.get(); }
  const std::string& temp_path() const { return m_temp_path; }
  // Gives the new file the owner, the mode and the extended attributes (the
  // ACL among them) of the file it will replace, when there is one (a link
  // there is replaced, not followed, and passes nothing on). An owner
  // or attribute the process may not set is left out. Returns 0, or -1 with
  // errno set.
  [[nodiscard]] int KeepAttributesOfReplaced();
  // Puts the new file in place with `durability`. Returns 0, or -1 with errno
  // set and the new file removed; the old file is then untouched.
  [[nodiscard]] int Commit(Durability durability);

 private:
  friend int fs_install_together(FileReplacement* const* set, size_t count, Durability durability);
  // The steps of fs_install_together: swap the new file with the old (or
  // move the old aside for a removal), swap back, drop the old.
  int Swap();
  int Undo();
  void DropOld(Durability durability);
  int NewTempName(std::string* name) const;

  DirFd m_folder;
  std::string m_name;       // of the file to replace, in m_folder
  std::string m_temp_name;  // of the new file, or of the old one once swapped
  std::string m_temp_path;
  ScopedFd m_file;
  // kCreated: the new file waits under m_temp_name (nothing, for a removal).
  // kSwapped: m_name holds the new file (or nothing, for a removal), and the
  // old one, when m_had_old, waits under m_temp_name.
  enum class State { kEmpty, kCreated, kSwapped, kDone };
  State m_state = State::kEmpty;
  bool m_is_removal = false;
  bool m_had_old = false;
};

// Puts `count` replacements of `set` in place, in order, as one change as
// far as renames allow: each is exchanged with the file it replaces, and when
// one fails, those already exchanged are exchanged back, so that the paths
// hold all the old files or all the new ones (the way back assumes its own
// renames succeed). Then the old files are removed, best effort: a failed
// removal leaves one under its "<name>.tmp.*" name. With kSynced the new
// files are fsynced before the first exchange and the folders after the last.
// Returns 0, or -1 with errno set and the new files removed.
[[nodiscard]] int fs_install_together(FileReplacement* const* set, size_t count, Durability durability);

// Replaces the content of `path` with `bytes` through a FileReplacement.
// An existing file keeps its owner, mode and attributes; a new one gets
// `mode` less the umask. Returns 0, or -1 with errno set.
[[nodiscard]] int fs_replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                                  Durability durability);

// Removes what replacements of `path` left beside it: files named
// "<name>.tmp.<8 characters>", a new file abandoned by a crash or an old one
// whose removal failed. Only for a caller that holds the lock all writers of
// `path` take, so that no replacement is under way. Returns 0, or -1 with
// errno set when the folder cannot be listed or a leftover not removed.
[[nodiscard]] int fs_sweep_replacements(const std::string& path);

// Creates a fresh, empty file in `folder` beside the file `name`, named
// "<name>.tmp.<8 characters>" (the names fs_sweep_replacements removes),
// with `mode` less the umask, and returns its name and descriptor. Returns 0,
// or -1 with errno set.
[[nodiscard]] int fs_create_beside(const DirFd& folder, const std::string& name, mode_t mode,
                                   std::string* temp_name, ScopedFd* fd);

// Copies the owner, mode and extended attributes of the open file `from`
// onto the open file `to`; an owner or attribute this process may not set
// (EPERM, ENOTSUP) is left out. Returns 0, or -1 with errno set.
[[nodiscard]] int fs_copy_attributes(int from, int to);
