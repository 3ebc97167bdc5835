#include "platform/task_record_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <vector>

#include "fsutil/file_replacement.h"
#include "fsutil/fs_calls.h"
#include "platform/zmx_task.h"

namespace ZMX {
namespace {

// Holds an exclusive flock on a folder's descriptor while it lives.
class FolderLock {
 public:
  explicit FolderLock(int fd) : m_fd(fd), m_locked(fs_flock(fd, LOCK_EX) == 0) {}
  ~FolderLock() {
    if (m_locked) (void)fs_flock(m_fd, LOCK_UN);  // closing the folder would release it too
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool locked() const { return m_locked; }

 private:
  int m_fd;
  bool m_locked;
};

// The record as stored: one line of JSON.
std::string RecordText(const Json::Value& record) {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;  // bytes as they are: names and paths need not be valid UTF-8
    return b;
  }();
  return Json::writeString(builder, record) + "\n";
}

bool SameOwnerAndMode(const struct stat& a, uid_t uid, gid_t gid, mode_t mode) {
  return a.st_uid == uid && a.st_gid == gid && (a.st_mode & 07777) == mode;
}

}  // namespace

TaskRecordFile::TaskRecordFile(std::string folder, std::string name)
    : m_folder_path(std::move(folder)), m_name(std::move(name)) {}

int TaskRecordFile::OpenFolder() { return m_folder.is_open() ? 0 : DirFd::Open(m_folder_path.c_str(), &m_folder); }

int TaskRecordFile::Refresh(bool with_record) {
  struct stat st;
  if (m_folder.Stat(m_name.c_str(), &st) != 0) {
    if (errno != ENOENT) return -1;
    m_current = Current();
    return 0;
  }
  if (m_current.file.is_open() && st.st_dev == m_current.dev && st.st_ino == m_current.ino &&
      (m_current.has_record || !with_record)) {
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    m_current = Current();
    errno = EINVAL;
    return -1;
  }
  // Another writer's file (or the first look). Its status is taken from what
  // was opened, in case the name moved on meanwhile.
  ScopedFd file;
  if (m_folder.OpenFile(m_name.c_str(), O_RDONLY | O_NONBLOCK, 0, &file) != 0) {
    if (errno != ENOENT) return -1;
    m_current = Current();
    return 0;
  }
  if (fstat(file.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {  // put there since the look above
    m_current = Current();
    errno = EINVAL;
    return -1;
  }
  Current current;
  if (with_record) {
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = fs_read(file.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (n < 0) return -1;
    if (ParseTaskRecord(text, &current.record) != 0) current.record = Json::Value(Json::objectValue);
    current.has_record = true;
  }
  current.file = std::move(file);
  current.dev = st.st_dev;
  current.ino = st.st_ino;
  current.uid = st.st_uid;
  current.gid = st.st_gid;
  current.mode = st.st_mode & 07777;
  m_current = std::move(current);
  return 1;
}

int TaskRecordFile::Load(Json::Value* out) {
  if (OpenFolder() != 0) return errno == ENOENT ? 0 : -1;
  const int rc = Refresh(true);
  if (rc == 1) *out = m_current.record;
  // Without a record the folder is looked up anew next time: it may be made
  // again by the time a record is created.
  if (rc == 0) m_folder = DirFd();
  return rc;
}

bool TaskRecordFile::Update(const std::map<std::string, Json::Value>& changes) {
  if (OpenFolder() != 0) return false;
  int rc;
  {
    FolderLock lock(m_folder.fd());
    if (!lock.locked()) return false;
    rc = Refresh(true);
    if (rc == 1) {
      Json::Value record = m_current.record;
      for (const auto& [name, value] : changes) record[name] = value;
      return Store(record);
    }
  }
  if (rc == 0) m_folder = DirFd();  // as in Load
  return false;
}

bool TaskRecordFile::Replace(const Json::Value& record) {
  if (OpenFolder() != 0) return false;
  FolderLock lock(m_folder.fd());
  // Whatever stands under the name is replaced, unread; only a regular file
  // there passes its attributes on.
  if (!lock.locked() || (Refresh(false) < 0 && errno != EINVAL)) return false;
  return Store(record);
}

int TaskRecordFile::Remove() {
  if (OpenFolder() != 0) return -1;
  FolderLock lock(m_folder.fd());
  if (!lock.locked()) return -1;
  if (m_folder.Unlink(m_name.c_str()) != 0) return -1;
  m_current = Current();
  return 0;
}

void TaskRecordFile::RemoveLeftovers() {
  if (!m_swept) {
    m_swept = fs_sweep_replacements(m_folder_path + "/" + m_name) == 0;
    if (m_swept) m_leftovers.clear();
    return;
  }
  std::erase_if(m_leftovers,
                [this](const std::string& name) { return m_folder.Unlink(name.c_str()) == 0 || errno == ENOENT; });
}

int TaskRecordFile::KeepAttributes(int fd, const struct stat& fresh) {
  if (!m_current.file.is_open()) {
    // A new record: the fresh file's attributes are the record's from now on.
    m_current.uid = fresh.st_uid;
    m_current.gid = fresh.st_gid;
    m_current.mode = fresh.st_mode & 07777;
    m_fresh_file_suffices = true;
    return 0;
  }
  if (m_current.written_here && m_fresh_file_suffices) return 0;
  if (fs_copy_attributes(m_current.file.get(), fd) != 0) return -1;
  const ssize_t listed = fs_flistxattr(m_current.file.get(), nullptr, 0);
  m_fresh_file_suffices = SameOwnerAndMode(fresh, m_current.uid, m_current.gid, m_current.mode) &&
                          (listed == 0 || (listed < 0 && errno == ENOTSUP));
  return 0;
}

int TaskRecordFile::PutInPlace(const std::string& temp, bool replaces_file) {
  if (replaces_file) {
    // Exchanged, then the old file removed: a rename over it would make ext4
    // write the new file out at once, at every store.
    if (m_folder.Rename(temp.c_str(), m_folder, m_name.c_str(), RenameMode::kExchange) == 0) {
      if (m_folder.Unlink(temp.c_str()) != 0) m_leftovers.push_back(temp);  // now the old file
      return 0;
    }
    // Only a file system without exchange (or a record removed behind the
    // lock's back) falls back to rename.
    if (errno != EINVAL && errno != ENOTSUP && errno != ENOENT) return -1;
  }
  return m_folder.Rename(temp.c_str(), m_folder, m_name.c_str(), RenameMode::kReplace);
}

bool TaskRecordFile::Store(const Json::Value& record) {
  RemoveLeftovers();
  const std::string text = RecordText(record);
  std::string temp;
  ScopedFd fd;
  if (fs_create_beside(m_folder, m_name, 0644, &temp, &fd) != 0) return false;
  struct stat fresh;
  if (fstat(fd.get(), &fresh) != 0 || KeepAttributes(fd.get(), fresh) != 0 ||
      fs_write_full(fd.get(), text.data(), text.size()) != 0 ||
      PutInPlace(temp, m_current.file.is_open()) != 0) {
    const int err = errno;
    if (m_folder.Unlink(temp.c_str()) != 0) m_leftovers.push_back(temp);
    errno = err;
    return false;
  }
  // No fsync: records are rewritten many times a second and matter only while
  // their task runs. The fresh file, still open, is the record's file now.
  m_current.file = std::move(fd);
  m_current.dev = fresh.st_dev;
  m_current.ino = fresh.st_ino;
  m_current.written_here = true;
  m_current.record = record;
  m_current.has_record = true;
  return true;
}

}  // namespace ZMX
