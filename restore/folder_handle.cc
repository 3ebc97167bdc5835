/*
 * Opens a named folder through its parent's handle, making it when it is missing, and forms
 * descriptor-based paths for calls that take a path.
 */
#include "restore/folder_handle.h"

#include <cerrno>

#include "restore/outcome.h"

namespace restore {

int OpenOrMakeFolder(const DirFd& dir, const std::string& name, mode_t mode, DirFd* folder) {
  bool made = false;
  // There are two rounds: an open that fails with ENOENT leads to a make, and EEXIST from a racing
  // maker is accepted; a second miss after that gives kInTheWay.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (dir.OpenDir(name.c_str(), folder) == 0) return made ? kMadeFolder : 0;
    if (errno == ENOTDIR || errno == ELOOP) return kInTheWay;
    if (errno != ENOENT) return CodeOfErrno(errno);
    if (dir.MakeDir(name.c_str(), mode) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return CodeOfErrno(errno);
    }
  }
  return kInTheWay;  // made and gone again: someone is moving things there
}

std::string DescriptorPath(const DirFd& dir, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dir.fd()) + (name.empty() ? "" : "/" + name);
}

}  // namespace restore
