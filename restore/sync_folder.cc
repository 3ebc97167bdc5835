#include "restore/sync_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/ea_path.h"
#include "restore/handle_walk.h"
#include "restore/syslog_message.h"

namespace restore {
namespace {

constexpr int kMaxLinks = 40;
constexpr const char* kSideStreams[] = {"OrvaEAStream", "OrvaResource"};

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Whether a link in the folder `dir` can be trusted: only root can replace it.
bool OnlyRootCanReplace(int dir) {
  struct stat st;
  return fstat(dir, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The EA directory name of an item and the name of its side file of
// `stream` inside that directory.
std::string EADirName(const std::string& name) {
  char buf[4096] = "";
  (void)ORVAEADirPath(1, name.c_str(), buf, sizeof buf);
  return buf;
}
std::string SideFileName(const std::string& name, const char* stream) {
  char buf[4096] = "";
  if (ORVAEAPath(1, name.c_str(), stream, buf, sizeof buf, 0) < 0) return "";
  const std::string path = buf;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const struct stat& st, dev_t dev, ino_t ino) { return st.st_dev == dev && st.st_ino == ino; }

// Opens or creates the folders of `destination.parents` beneath `sync_fd`;
// a folder made here takes the owner, group and mode of the folder it was
// made in. `*parent` receives the last one.
int OpenParents(int sync_fd, const Destination& destination, WalkFd* parent) {
  WalkFd current(dup(sync_fd));
  if (current.get() < 0) return kFailed;
  for (const std::string& component : destination.parents) {
    struct stat ancestor;
    if (fstat(current.get(), &ancestor) != 0) return kFailed;
    WalkFd next;
    const int rc = OpenOrMakeFolder(current.get(), component, ancestor.st_mode & 07777, &next);
    if (rc == kMadeFolder) {
      // Only root makes root's folders: one owned by anyone else was put
      // there meanwhile, and is used as found.
      struct stat made;
      if (fstat(next.get(), &made) == 0 && made.st_uid == 0) {
        if (fchown(next.get(), ancestor.st_uid, ancestor.st_gid) != 0 ||
            fchmod(next.get(), ancestor.st_mode & 07777) != 0) {
          RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to give folder '%s' its ancestor's owner and mode. %s\n",
                         component.c_str(), strerror(errno));
        }
      }
    } else if (rc < 0) {
      if (rc == kInTheWay) {
        RESTORE_SYSLOG(kRestoreNode, "%s:%d Folder '%s' on the way to the destination is not a folder, abort.\n",
                       component.c_str());
      }
      return rc;
    }
    current = std::move(next);
  }
  *parent = std::move(current);
  return 0;
}

// Puts the item in place: an exchange with exactly the file the check saw,
// or a move where nothing may be replaced.
int PlaceMainItem(int download_fd, const std::string& name, int parent, const Destination& destination) {
  if (!destination.replaces_file) {
    if (renameat2(download_fd, name.c_str(), parent, destination.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    RESTORE_SYSLOG(kRestoreNode, "%s:%d MoveFileWithEA: fail to rename '%s' -> '%s'. %s.\n", name.c_str(),
                   destination.name.c_str(), strerror(err));
    return err == EEXIST ? kInTheWay : CodeOfErrno(err);
  }
  if (renameat2(download_fd, name.c_str(), parent, destination.name.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kRestoreNode, "%s:%d MoveFileWithEA: fail to exchange '%s' <-> '%s'. %s.\n", name.c_str(),
                   destination.name.c_str(), strerror(err));
    return err == ENOENT ? kInTheWay : CodeOfErrno(err);  // the file the check saw is gone
  }
  struct stat out;
  if (fstatat(download_fd, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(out, destination.dev, destination.ino)) {
    if (unlinkat(download_fd, name.c_str(), 0) != 0) {
      // The run's folder goes at its end with whatever it holds.
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to remove the replaced '%s'. %s\n", name.c_str(), strerror(errno));
    }
    return 0;
  }
  // Something else stood there: it goes back where it was.
  RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore destination '%s' changed during the restore, abort.\n",
                 destination.name.c_str());
  if (renameat2(download_fd, name.c_str(), parent, destination.name.c_str(), RENAME_EXCHANGE) != 0) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to put '%s' back. %s\n", destination.name.c_str(), strerror(errno));
  }
  return kInTheWay;
}

// Moves the side files of the placed item; the replaced item's side files of
// streams the new item has none of go.
int PlaceSideFiles(int download_fd, const std::string& name, int ea_dir, const std::string& destination_name) {
  WalkFd source_ea(openat(download_fd, EADirName(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  for (const char* stream : kSideStreams) {
    const std::string from = SideFileName(name, stream);
    const std::string to = SideFileName(destination_name, stream);
    if (from.empty() || to.empty()) return kFailed;
    struct stat st;
    const bool has_side_file =
        source_ea.get() >= 0 && fstatat(source_ea.get(), from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (has_side_file) {
      if (renameat(source_ea.get(), from.c_str(), ea_dir, to.c_str()) != 0) {
        const int err = errno;
        RESTORE_SYSLOG(kRestoreNode, "%s:%d MoveFileWithEA: fail to rename '%s' -> '%s'. %s.\n", from.c_str(),
                       to.c_str(), strerror(err));
        return CodeOfErrno(err);
      }
    } else if (unlinkat(ea_dir, to.c_str(), 0) != 0 && errno != ENOENT) {
      const int err = errno;
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to remove the stale side file '%s'. %s\n", to.c_str(), strerror(err));
      return CodeOfErrno(err);
    }
  }
  return 0;
}

}  // namespace

int OpenSyncFolder(const std::string& path, int* fd) {
  if (path.empty() || path.front() != '/') return kFailed;
  WalkFd current(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::deque<std::string> parts = Components(path);
  int links = 0;
  while (current.get() >= 0 && !parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    struct stat st;
    if (part != ".." && fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlinkat(current.get(), part.c_str(), target, sizeof target - 1);
      if (!OnlyRootCanReplace(current.get()) || n <= 0 || ++links > kMaxLinks) {
        RESTORE_SYSLOG(kRestoreNode, "%s:%d Sync folder '%s' passes through a symbolic link, abort.\n", path.c_str());
        return kInTheWay;
      }
      std::deque<std::string> followed = Components(std::string(target, static_cast<size_t>(n)));
      parts.insert(parts.begin(), followed.begin(), followed.end());
      if (target[0] == '/') current = WalkFd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      continue;
    }
    WalkFd next(openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int err = errno;
      if (err == ENOTDIR || err == ELOOP) {
        RESTORE_SYSLOG(kRestoreNode, "%s:%d Sync folder '%s' is not a folder, abort.\n", path.c_str());
        return kInTheWay;
      }
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to open sync folder '%s'. %s\n", path.c_str(), strerror(err));
      return kFailed;
    }
    current = std::move(next);
  }
  if (current.get() < 0) return kFailed;
  *fd = current.Release();
  return 0;
}

int CheckDestination(int sync_fd, const std::string& node_path, bool is_dir, Destination* destination) {
  std::deque<std::string> parts = Components(node_path);
  if (parts.empty()) return kFailed;
  destination->name = parts.back();
  parts.pop_back();
  destination->parents.assign(parts.begin(), parts.end());
  destination->is_dir = is_dir;
  destination->replaces_file = false;

  WalkFd current(dup(sync_fd));
  for (const std::string& part : destination->parents) {
    WalkFd next(openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() >= 0) {
      current = std::move(next);
      continue;
    }
    if (errno == ENOENT) return 0;  // made at the move, so nothing stands at the destination
    if (errno == ENOTDIR || errno == ELOOP) {
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore destination '%s' passes through a symbolic link, abort.\n",
                     node_path.c_str());
      return kInTheWay;
    }
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to get file info '%s'.\n", node_path.c_str());
    return kInTheWay;  // as any failed look at the destination
  }
  struct stat st;
  const std::string ea_dir = EADirName(destination->name);
  if (fstatat(current.get(), ea_dir.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore destination '%s' passes through a symbolic link, abort.\n",
                   node_path.c_str());
    return kInTheWay;
  }
  if (fstatat(current.get(), destination->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to get file info '%s'.\n", node_path.c_str());
    return kInTheWay;
  }
  if (is_dir) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore a dir but local syncfolder has same file name '%s', abort.\n",
                   node_path.c_str());
    return kInTheWay;
  }
  if (!S_ISREG(st.st_mode)) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore a file but local is dir '%s', abort.\n", node_path.c_str());
    return kInTheWay;
  }
  destination->replaces_file = true;
  destination->dev = st.st_dev;
  destination->ino = st.st_ino;
  return 0;
}

int MoveFileWithEA(int sync_fd, int download_fd, const std::string& name, const Destination& destination) {
  // Durable before visible: the restored content reaches the disk before any
  // of it bears its final name.
  if (syncfs(download_fd) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to flush the restored item. %s\n", strerror(err));
    return CodeOfErrno(err);
  }
  WalkFd parent;
  if (int rc = OpenParents(sync_fd, destination, &parent); rc < 0) return rc;
  WalkFd ea_dir;
  // The EA directory is made as before: root's, mode 0777 less the umask.
  const int ea_rc = OpenOrMakeFolder(parent.get(), EADirName(destination.name), 0777, &ea_dir);
  if (ea_rc < 0) {
    if (ea_rc == kInTheWay) {
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore destination '%s' passes through a symbolic link, abort.\n",
                     destination.name.c_str());
    }
    return ea_rc;
  }
  if (int rc = PlaceMainItem(download_fd, name, parent.get(), destination); rc < 0) return rc;
  return PlaceSideFiles(download_fd, name, ea_dir.get(), destination.name);
}

}  // namespace restore
