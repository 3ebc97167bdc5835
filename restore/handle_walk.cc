/*
 * Works relative to folder descriptors. OpenOrMakeFolder opens or makes one folder with
 * O_NOFOLLOW, so a link standing there fails with ELOOP. RemoveTreeAt deletes a subtree depth
 * first, each level through its parent's descriptor. Both turn errno into the restore's codes with
 * CodeOfErrno.
 */
#include "restore/handle_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace restore {

int OpenOrMakeFolder(int dir, const std::string& name, mode_t mode, WalkFd* folder) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  bool made = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    WalkFd fd(openat(dir, name.c_str(), kFlags));
    if (fd.get() >= 0) {
      *folder = std::move(fd);
      return made ? kMadeFolder : 0;
    }
    if (errno == ENOTDIR || errno == ELOOP) return kInTheWay;
    if (errno != ENOENT) return CodeOfErrno(errno);
    if (mkdirat(dir, name.c_str(), mode) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return CodeOfErrno(errno);
    }
  }
  return kInTheWay;  // made and gone again: someone is moving things there
}

int RemoveTreeAt(int dir, const std::string& name) {
  // Anything that is not a folder, a link included, goes with plain unlinkat; only EISDIR leads
  // into the folder.
  if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR) return CodeOfErrno(errno);
  WalkFd folder(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return CodeOfErrno(errno);
  // Names are gathered and the listing closed before any removal, so deleting never disturbs
  // readdir. The listing owns a dup, so closedir leaves folder open.
  std::vector<std::string> entries;
  DIR* listing = fdopendir(dup(folder.get()));
  if (listing == nullptr) return kFailed;
  while (const dirent* entry = readdir(listing)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") entries.push_back(entry_name);
  }
  closedir(listing);
  int first = 0;
  for (const std::string& entry : entries) {
    const int rc = RemoveTreeAt(folder.get(), entry);
    // Every entry is still tried after a failure; only the first failure's code is kept.
    if (first == 0) first = rc;
  }
  if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = CodeOfErrno(errno);
  return first;
}

int CodeOfErrno(int err) { return err == ENOSPC || err == EDQUOT ? kNoSpace : kFailed; }

}  // namespace restore
