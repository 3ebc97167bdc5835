#include "restore/sync_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "fsutil/fs_calls.h"
#include "platform/ea_path.h"
#include "restore/folder_handle.h"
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

std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// Whether a link in the folder `dir` can be trusted: only root can replace it.
bool OnlyRootCanReplace(const DirFd& dir) {
  struct stat st;
  return dir.Stat("", &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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
  return path.substr(path.rfind('/') + 1);
}

// Opens or creates the folders of `destination.parents` beneath `sync`; a
// folder made here takes the owner, group and mode of the folder it was made
// in. `*parent` receives the last one.
int OpenParents(const DirFd& sync, const Destination& destination, DirFd* parent) {
  DirFd current;
  if (sync.OpenDir("", &current) != 0) return CodeOfErrno(errno);
  for (const std::string& component : destination.parents) {
    struct stat ancestor;
    if (current.Stat("", &ancestor) != 0) return kFailed;
    DirFd next;
    const int rc = OpenOrMakeFolder(current, component, ancestor.st_mode & 07777, &next);
    if (rc < 0) {
      if (rc == kInTheWay) {
        RESTORE_SYSLOG(kRestoreNode, "%s:%d Folder '%s' on the way to the destination is not a folder, abort.\n",
                       component.c_str());
      }
      return rc;
    }
    struct stat made;
    // Only root makes root's folders: one owned by anyone else was put there
    // meanwhile, and is used as found.
    if (rc == kMadeFolder && next.Stat("", &made) == 0 && made.st_uid == 0 &&
        (fs_fchown(next.fd(), ancestor.st_uid, ancestor.st_gid) != 0 ||
         fs_fchmod(next.fd(), ancestor.st_mode & 07777) != 0)) {
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to give folder '%s' its ancestor's owner and mode. %s\n",
                     component.c_str(), strerror(errno));  // tolerated as any owner or mode failure
    }
    current = std::move(next);
  }
  *parent = std::move(current);
  return 0;
}

// The renames that put one item and its side files in place, undone in
// reverse order when a later one fails, so that the destination holds either
// the old item with its side files or the new one with its own.
class Placement {
 public:
  Placement(const DirFd& download, const std::string& name, const Destination& destination)
      : m_download(download), m_name(name), m_destination(destination) {}

  // Opens (or makes) the destination's folders and EA directory. 0 or a result.
  int Prepare(const DirFd& sync) {
    if (int rc = OpenParents(sync, m_destination, &m_parent); rc < 0) return rc;
    // The EA directory is made as before: root's, mode 0777 less the umask.
    // It is opened before the item moves, so that a link there stops the move.
    const int rc = OpenOrMakeFolder(m_parent, EADirName(m_destination.name), 0777, &m_ea_dir);
    if (rc == kInTheWay) {
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore destination '%s' passes through a symbolic link, abort.\n",
                     m_destination.name.c_str());
    }
    return rc < 0 ? rc : 0;
  }

  // Puts the item in place: an exchange with exactly the file the check saw,
  // or a move where nothing may be replaced.
  int PlaceItem() {
    const char* to = m_destination.name.c_str();
    if (!m_destination.replaces_file) {
      if (Rename(m_download, m_name, m_parent, m_destination.name, RenameMode::kNoReplace) == 0) {
        m_item_placed = true;
        return 0;
      }
      const int err = errno;
      RESTORE_SYSLOG(kRestoreNode, "%s:%d MoveFileWithEA: fail to rename '%s' -> '%s'. %s.\n", m_name.c_str(), to,
                     strerror(err));
      return err == EEXIST ? kInTheWay : CodeOfErrno(err);
    }
    if (Rename(m_download, m_name, m_parent, m_destination.name, RenameMode::kExchange) != 0) {
      const int err = errno;
      RESTORE_SYSLOG(kRestoreNode, "%s:%d MoveFileWithEA: fail to exchange '%s' <-> '%s'. %s.\n", m_name.c_str(), to,
                     strerror(err));
      return err == ENOENT ? kInTheWay : CodeOfErrno(err);  // the file the check saw is gone
    }
    struct stat out;
    if (m_download.Stat(m_name.c_str(), &out) == 0 && out.st_dev == m_destination.dev &&
        out.st_ino == m_destination.ino) {
      m_item_placed = true;
      return 0;
    }
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore destination '%s' changed during the restore, abort.\n", to);
    return kInTheWay;  // what stood there goes back with Undo
  }

  // Moves the side files of the placed item; those of the item it replaced
  // (or stale ones of an item long gone) move into the download folder first.
  int PlaceSideFiles() {
    const bool has_side_files = m_download.OpenDir(EADirName(m_name).c_str(), &m_source_ea) == 0;
    if (!has_side_files && errno != ENOENT) return CodeOfErrno(errno);  // unreadable side files are not none
    for (const char* stream : kSideStreams) {
      const std::string from = SideFileName(m_name, stream);
      const std::string to = SideFileName(m_destination.name, stream);
      if (from.empty() || to.empty()) return kFailed;
      struct stat st;
      if (m_ea_dir.Stat(to.c_str(), &st) == 0) {
        if (!m_stash.is_open()) {
          if (int rc = OpenOrMakeFolder(m_download, EADirName(m_name), 0700, &m_stash); rc < 0) return rc;
        }
        // ":" never occurs in a restored name, so the stash names are free.
        if (Rename(m_ea_dir, to, m_stash, std::string("replaced:") + stream, RenameMode::kNoReplace) != 0) {
          return Failed("MoveFileWithEA: fail to set aside", to);
        }
      }
      if (has_side_files && m_source_ea.Stat(from.c_str(), &st) == 0 &&
          Rename(m_source_ea, from, m_ea_dir, to, RenameMode::kNoReplace) != 0) {
        return Failed("MoveFileWithEA: fail to rename", from);
      }
    }
    return 0;
  }

  bool item_placed() const { return m_item_placed; }

  // Puts back what the renames so far moved, the last first.
  void Undo() {
    for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
      if (step->to_dir->Rename(step->to.c_str(), *step->from_dir, step->from.c_str(), step->mode) != 0) {
        RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to put '%s' back. %s\n", step->from.c_str(), strerror(errno));
      }
    }
    m_steps.clear();
  }

  // Drops the replaced file, now in the download folder; whatever stays goes
  // with that folder at the end of the run.
  void Finish() {
    if (m_destination.replaces_file && m_download.Unlink(m_name.c_str()) != 0) {
      RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to remove the replaced '%s'. %s\n", m_destination.name.c_str(),
                     strerror(errno));
    }
    m_steps.clear();
  }

 private:
  struct Step {
    const DirFd* from_dir;
    std::string from;
    const DirFd* to_dir;
    std::string to;
    RenameMode mode;  // the mode that moves it back
  };

  int Rename(const DirFd& from_dir, const std::string& from, const DirFd& to_dir, const std::string& to,
             RenameMode mode) {
    if (from_dir.Rename(from.c_str(), to_dir, to.c_str(), mode) != 0) return -1;
    m_steps.push_back({&from_dir, from, &to_dir, to, mode == RenameMode::kExchange ? mode : RenameMode::kNoReplace});
    return 0;
  }

  int Failed(const char* what, const std::string& name) {
    const int err = errno;
    RESTORE_SYSLOG(kRestoreNode, "%s:%d %s '%s'. %s.\n", what, name.c_str(), strerror(err));
    return err == EEXIST ? kInTheWay : CodeOfErrno(err);
  }

  const DirFd& m_download;
  const std::string& m_name;
  const Destination& m_destination;
  DirFd m_parent;
  DirFd m_ea_dir;
  DirFd m_source_ea;
  DirFd m_stash;
  std::vector<Step> m_steps;
  bool m_item_placed = false;
};

}  // namespace

int OpenSyncFolder(const std::string& path, DirFd* folder) {
  DirFd current;
  if (path.empty() || path.front() != '/' || DirFd::Open("/", &current) != 0) return kFailed;
  std::deque<std::string> parts = Components(path);
  int links = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    DirFd next;
    if (part == "..") {  // only met in the target of a link root made
      if (DirFd::Open(DescriptorPath(current, "..").c_str(), &next) != 0) return kFailed;
      current = std::move(next);
      continue;
    }
    struct stat st;
    if (current.Stat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlinkat(current.fd(), part.c_str(), target, sizeof target - 1);
      if (!OnlyRootCanReplace(current) || n <= 0 || ++links > kMaxLinks) {
        RESTORE_SYSLOG(kRestoreNode, "%s:%d Sync folder '%s' passes through a symbolic link, abort.\n", path.c_str());
        return kInTheWay;
      }
      const std::deque<std::string> followed = Components(std::string(target, static_cast<size_t>(n)));
      parts.insert(parts.begin(), followed.begin(), followed.end());
      if (target[0] == '/' && DirFd::Open("/", &current) != 0) return kFailed;
      continue;
    }
    if (current.OpenDir(part.c_str(), &next) != 0) {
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
  *folder = std::move(current);
  return 0;
}

int CheckDestination(const DirFd& sync, const std::string& node_path, bool is_dir, Destination* destination) {
  std::deque<std::string> parts = Components(node_path);
  if (parts.empty()) return kFailed;
  destination->name = parts.back();
  parts.pop_back();
  destination->parents.assign(parts.begin(), parts.end());
  destination->is_dir = is_dir;
  destination->replaces_file = false;

  DirFd parent;
  if (sync.OpenDir(Join(destination->parents).c_str(), &parent) != 0) {
    if (errno == ENOENT) return 0;  // made at the move, so nothing stands at the destination
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore destination '%s' passes through a symbolic link or file, abort.\n",
                   node_path.c_str());
    return kInTheWay;
  }
  struct stat st;
  if (parent.Stat(EADirName(destination->name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Restore destination '%s' passes through a symbolic link, abort.\n",
                   node_path.c_str());
    return kInTheWay;
  }
  if (parent.Stat(destination->name.c_str(), &st) != 0) {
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

int MoveFileWithEA(const DirFd& sync, const DirFd& download, const std::string& name,
                   const Destination& destination) {
  // Durable before visible: the restored content reaches the disk before any
  // of it bears its final name.
  if (fs_syncfs(download.fd()) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kRestoreNode, "%s:%d Fail to flush the restored item. %s\n", strerror(err));
    return CodeOfErrno(err);
  }
  Placement placement(download, name, destination);
  if (int rc = placement.Prepare(sync); rc < 0) return rc;
  int rc = placement.PlaceItem();
  if (rc == 0) rc = placement.PlaceSideFiles();
  if (rc < 0 && destination.is_dir && placement.item_placed()) {
    // A folder's Mac metadata is tolerated as everywhere else; the folder
    // stays, and may already hold someone's new work.
    placement.Finish();
    return 0;
  }
  if (rc < 0) {
    placement.Undo();
    return rc;
  }
  placement.Finish();
  return 0;
}

}  // namespace restore
