/*
 * Opens local files and folders for reading without following symbolic links, lists folder
 * entries, copies a file's content while digesting it, and mirrors an item's side files from the
 * "@eaDir" folder beside it. OpenTop splits a path into its folder and final name and opens both;
 * OpenChild then opens each entry beneath an open folder, and ListNames gives the entries to walk.
 * Each LocalItem owns one descriptor, the stat taken when it was opened, and a path used only in
 * messages. CopyContent checks that stat against the file after each pass and copies again when
 * the file changed meanwhile. MirrorSideFiles notes on the parent item when there is no "@eaDir",
 * so later calls for its children skip the lookup.
 */
#include "repo/local_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "delta/digest_output.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_error.h"
#include "macattr/side_files.h"

namespace repo {
namespace {

// The size of each read and write during a copy, 64 KiB.
constexpr size_t kCopyChunk = 1 << 16;
// The number of copy passes CopyContent makes before giving up on a file that keeps changing.
constexpr int kReadAttempts = 3;

// Opens what `name` is beneath `dir_fd` and reopens it for reading, so that
// nothing but a regular file or a folder is ever opened for real (opening a
// device or a pipe could block or have effects). 1, 0 (neither, or gone) or
// -1 with errno.
int OpenNoFollow(int dir_fd, const char* name, int* fd, struct stat* st) {
  // With O_PATH and O_NOFOLLOW a symbolic link is opened as the link itself, so the fstat below
  // reports a link and the type check refuses it.
  const int path_fd = fs_openat(dir_fd, name, O_PATH | O_NOFOLLOW);
  if (path_fd < 0) return errno == ENOENT ? 0 : -1;
  if (fstat(path_fd, st) != 0) {
    // close may change errno, so the error from fstat is saved and restored for the caller.
    const int err = errno;
    close(path_fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
    close(path_fd);
    return 0;
  }
  // Reopening through /proc/self/fd opens the very object that was checked, not whatever the name
  // points to by now.
  const std::string self = "/proc/self/fd/" + std::to_string(path_fd);
  *fd = fs_open(self.c_str(), (S_ISDIR(st->st_mode) ? O_DIRECTORY : 0) | O_RDONLY | O_NOCTTY);
  const int err = errno;
  close(path_fd);
  errno = err;
  return *fd < 0 ? -1 : 1;
}

// Size, both timestamps to the nanosecond, and inode must all match; a write or a replacement of
// the file changes at least one of them.
bool SameContentState(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_ino == b.st_ino;
}

// One pass of CopyContent. 1 done, 0 the file changed meanwhile, -1 errno.
// A pass after the first starts both files again; the first leaves them
// alone, since truncating a new file would make ext4 write it back at once
// when it is closed.
int CopyOnce(int in_fd, const struct stat& before, int out_fd, bool again, std::string* md4, bool* output_failed) {
  // Later passes rewind the source and empty the output, so the output holds only this pass's
  // bytes.
  if (again) {
    if (lseek(in_fd, 0, SEEK_SET) < 0) return -1;
    if (lseek(out_fd, 0, SEEK_SET) < 0 || fs_ftruncate(out_fd, 0) != 0) {
      *output_failed = true;
      return -1;
    }
  }
  // Each pass starts a fresh digest, and Finish is reached only on a pass that returns 1.
  delta::DigestOutput digest(md4);
  if (digest.Open() != 0) return -1;
  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = fs_read(in_fd, buffer.get(), kCopyChunk);
    if (n < 0) return -1;
    if (n == 0) break;
    total += n;
    if (fs_write_full(out_fd, buffer.get(), static_cast<size_t>(n)) < 0) {
      *output_failed = true;
      return -1;
    }
    if (digest.Write(reinterpret_cast<const uint8_t*>(buffer.get()), static_cast<size_t>(n)) != 0) return -1;
  }
  struct stat after;
  if (fstat(in_fd, &after) != 0) return -1;
  // Example: the file is 1000 bytes at open and grows to 1200 during the read, so total is 1200,
  // the pass returns 0, and CopyContent takes a fresh stat and copies again.
  if (total != before.st_size || !SameContentState(before, after)) return 0;
  return digest.Finish() == 0 ? 1 : -1;
}

}  // namespace

LocalItem::~LocalItem() {
  if (m_fd >= 0) close(m_fd);
}

// The assignment takes the other item's descriptor and leaves it -1, so only one destructor closes
// it.
LocalItem::LocalItem(LocalItem&& other) noexcept { *this = std::move(other); }

LocalItem& LocalItem::operator=(LocalItem&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_st = other.m_st;
    m_path = std::move(other.m_path);
    m_no_ea_dir = other.m_no_ea_dir;
  }
  return *this;
}

// A full volume is reported in plain words; any other error uses strerror.
std::string Reason(int err) { return fs_is_no_space(err) ? "the volume is full" : std::strerror(err); }

std::string FileError(const std::string& what, const std::string& path, int err) {
  return "could not " + what + " " + path + ": " + Reason(err);
}

int OpenTop(const std::string& path, LocalItem* parent, LocalItem* item, std::string* error) {
  std::string folder = path, name = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) {
    name = folder;
    folder = ".";
  } else {
    name = folder.substr(slash + 1);
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
  if (name.empty() || name == "." || name == "..") {
    *error = "LOCAL must name a file or folder by its own name: " + path;
    return -1;
  }
  LocalItem dir;
  dir.m_fd = fs_open(folder.c_str(), O_DIRECTORY | O_RDONLY);
  if (dir.m_fd < 0 || fstat(dir.m_fd, &dir.m_st) != 0) {
    *error = FileError("open the folder", folder, errno);
    return -1;
  }
  dir.m_path = folder;
  LocalItem top;
  const int rc = OpenNoFollow(dir.m_fd, name.c_str(), &top.m_fd, &top.m_st);
  if (rc < 0) {
    *error = FileError("read", path, errno);
    return -1;
  }
  // The item is a link, a device or pipe, or has vanished; an lstat tells these apart for the
  // message.
  if (rc == 0) {
    struct stat st;
    if (fstatat(dir.m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = FileError("read", path, errno);
    } else {
      *error = (S_ISLNK(st.st_mode) ? "will not follow the symbolic link " : "not a file or folder: ") + path;
    }
    return -1;
  }
  top.m_path = path;
  *parent = std::move(dir);
  *item = std::move(top);
  return 1;
}

int OpenChild(const LocalItem& parent, const std::string& name, LocalItem* item, std::string* error) {
  LocalItem child;
  child.m_path = parent.m_path + "/" + name;
  const int rc = OpenNoFollow(parent.m_fd, name.c_str(), &child.m_fd, &child.m_st);
  if (rc < 0) *error = FileError("read", child.m_path, errno);
  if (rc == 1) *item = std::move(child);
  return rc;
}

int ListNames(const LocalItem& dir, std::vector<std::string>* names, std::string* error) {
  // closedir closes the descriptor handed to fdopendir, so the stream gets its own descriptor and
  // the item's stays open.
  const int fd = fs_openat(dir.fd(), ".", O_DIRECTORY | O_RDONLY);  // the stream owns its own descriptor
  DIR* stream = fd < 0 ? nullptr : fdopendir(fd);
  if (stream == nullptr) {
    *error = FileError("list", dir.path(), errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  std::vector<std::string> found;
  // readdir returns null both at the end and on error, so errno is reset before each call to tell
  // the two apart.
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "@eaDir") found.push_back(name);
    errno = 0;
  }
  const int err = errno;
  closedir(stream);
  if (err != 0) {
    *error = FileError("list", dir.path(), err);
    return -1;
  }
  // Sorted, so the walk visits names in the same order on every run.
  std::sort(found.begin(), found.end());
  *names = std::move(found);
  return 0;
}

int CopyContent(LocalItem* item, int out_fd, std::string* md4, std::string* error) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    bool output_failed = false;
    const int rc = CopyOnce(item->m_fd, item->m_st, out_fd, attempt > 0, md4, &output_failed);
    if (rc == 1) return 0;
    if (rc < 0) {
      const int err = errno;
      *error = output_failed ? FileError("store the content of", item->path(), err)
                             : FileError("read", item->path(), err);
      errno = err;
      return -1;
    }
    // The next pass compares against the file as it is now; if this stat fails, the loop ends and
    // the file is reported as changing.
    if (fstat(item->m_fd, &item->m_st) != 0) break;  // read again, with what it is now
  }
  *error = item->path() + " kept changing while it was read; commit it again when it is quiet";
  errno = EAGAIN;
  return -1;
}

int MirrorSideFiles(const LocalItem& parent, const std::string& name, bool is_dir, const std::string& scratch,
                    std::string* mirror, std::string* error) {
  mirror->clear();
  if (parent.m_no_ea_dir) return 0;
  const int ea_dir = fs_openat(parent.fd(), "@eaDir", O_DIRECTORY | O_NOFOLLOW | O_RDONLY);
  if (ea_dir < 0) {
    // A missing "@eaDir", or a link or a file in its place, is remembered on the parent, so its
    // other children skip the open.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {  // a link or a file there holds none either
      parent.m_no_ea_dir = true;
      return 0;
    }
    *error = FileError("read", parent.path() + "/@eaDir", errno);
    return -1;
  }
  std::string stand_in, made_folder;
  int rc = 0;
  for (const char* stream : {kEAStreamName, kResourceStreamName}) {
    const std::string side = name + "@" + stream;
    int fd = -1;
    struct stat st;
    const int found = OpenNoFollow(ea_dir, side.c_str(), &fd, &st);
    if (found == 0) continue;
    if (found < 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) close(fd);
      if (found < 0) {
        *error = FileError("read", parent.path() + "/@eaDir/" + side, errno);
        rc = -1;
        break;
      }
      continue;  // a folder by that name holds no metadata
    }
    if (stand_in.empty()) {
      ustring made;
      (void)FSCreateTempPath(scratch, &made);
      if (fs_mkdir(made.c_str(), 0700) == 0) made_folder = made;
      if (made_folder.empty() || fs_mkdir((made + "/@eaDir").c_str(), 0700) != 0) {
        *error = FileError("create a scratch folder in", scratch, errno);
        close(fd);
        rc = -1;
        break;
      }
      stand_in = made + "/" + name;
      const int made_item = is_dir ? fs_mkdir(stand_in.c_str(), 0700)
                                   : fs_open(stand_in.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (made_item < 0) {
        *error = FileError("create", stand_in, errno);
        close(fd);
        rc = -1;
        break;
      }
      if (!is_dir) close(made_item);
    }
    const std::string copy = stand_in.substr(0, stand_in.size() - name.size()) + "@eaDir/" + side;
    const int out = fs_open(copy.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    std::string ignored_md4;
    LocalItem side_item;
    // side_item now owns fd, and its destructor closes it on every path out of this loop turn.
    side_item.m_fd = fd;
    side_item.m_st = st;
    side_item.m_path = parent.path() + "/@eaDir/" + side;
    if (out < 0 || CopyContent(&side_item, out, &ignored_md4, error) < 0) {
      if (out < 0) *error = FileError("create", copy, errno);
      if (out >= 0) close(out);
      rc = -1;
      break;
    }
    close(out);
  }
  close(ea_dir);
  if (rc == 0) {
    *mirror = stand_in;
  } else if (!made_folder.empty()) {
    (void)FSRemove(made_folder);  // scratch copies; the next open of the owner sweeps what stays
  }
  return rc;
}

}  // namespace repo
