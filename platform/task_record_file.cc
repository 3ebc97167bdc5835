#include "platform/task_record_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <vector>

#include "fsutil/file_replacement.h"
#include "fsutil/fs_calls.h"
#include "platform/zmx_task.h"

namespace ZMX {
namespace {

// Holds a flock (LOCK_SH or LOCK_EX) on a folder's descriptor while it lives.
class FolderLock {
 public:
  FolderLock(int fd, int operation) : m_fd(fd), m_locked(fs_flock(fd, operation) == 0) {}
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

// The largest record file rewritten in place: one page.
constexpr size_t kLargestInPlace = 4096;

// Reads the regular file `fd` from its start into `*out`, `size_hint` being
// its expected length. A short read is its end. 0, or -1 with errno set.
int ReadWhole(int fd, size_t size_hint, std::string* out) {
  out->resize(size_hint + 1);  // one byte more: a read that fills it means the file grew
  size_t done = 0;
  for (;;) {
    const ssize_t n = fs_pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(done));
    if (n < 0) return -1;
    done += static_cast<size_t>(n);
    if (done < out->size()) break;
    out->resize(2 * out->size());
  }
  out->resize(done);
  return 0;
}

// Writes all of `text` at the start of `fd`. 0, or -1 with errno set.
int WriteWholeAt(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = fs_pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool SameOwnerAndMode(const struct stat& a, uid_t uid, gid_t gid, mode_t mode) {
  return a.st_uid == uid && a.st_gid == gid && (a.st_mode & 07777) == mode;
}

}  // namespace

TaskRecordFile::TaskRecordFile(std::string folder, std::string name)
    : m_folder_path(std::move(folder)), m_name(std::move(name)) {}

int TaskRecordFile::OpenFolder() { return m_folder.is_open() ? 0 : DirFd::Open(m_folder_path.c_str(), &m_folder); }

int TaskRecordFile::OpenCurrent(bool for_writing) {
  // A file this object wrote is opened for writing whatever the caller
  // needs: its next store then finds it open for both.
  const int access = (for_writing || m_current.written_here) ? O_RDWR : O_RDONLY;
  ScopedFd file;
  if (m_folder.OpenFile(m_name.c_str(), access | O_NONBLOCK, 0, &file) != 0) {
    if (errno != ENOENT) return -1;
    m_current = Current();
    return 0;
  }
  // The status is taken from what was opened, in case the name moved on.
  struct stat st;
  if (fstat(file.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    m_current = Current();
    errno = EINVAL;
    return -1;
  }
  // The file held until now kept its inode number from being reused: the
  // same number is the same file, and what is known of it stays.
  if (!m_current.file.is_open() || st.st_dev != m_current.dev || st.st_ino != m_current.ino) {
    Current other;
    other.dev = st.st_dev;
    other.ino = st.st_ino;
    other.uid = st.st_uid;
    other.gid = st.st_gid;
    other.mode = st.st_mode & 07777;
    m_current = std::move(other);
  }
  m_current.file = std::move(file);
  m_current.readable = true;
  m_current.writable = access == O_RDWR;
  return 1;
}

int TaskRecordFile::Refresh(bool with_record, bool for_writing) {
  struct stat st;
  if (m_folder.Stat(m_name.c_str(), &st) != 0) {
    if (errno != ENOENT) return -1;
    m_current = Current();
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    m_current = Current();
    errno = EINVAL;
    return -1;
  }
  const bool held = m_current.file.is_open() && st.st_dev == m_current.dev && st.st_ino == m_current.ino;
  if (!held || (with_record && !m_current.readable) || (for_writing && !m_current.writable)) {
    if (const int rc = OpenCurrent(for_writing); rc != 1) return rc;
  }
  if (!with_record) return 1;
  // Under the lock the file holds one store's bytes whole. Bytes equal to
  // those last seen are the record last parsed.
  const size_t expected = std::max(static_cast<size_t>(st.st_size), m_current.text.size());
  if (ReadWhole(m_current.file.get(), expected, &m_read_buffer) != 0) return -1;
  if (m_current.has_record && m_read_buffer == m_current.text) return 1;
  if (ParseTaskRecord(m_read_buffer, &m_current.record) != 0) m_current.record = Json::Value(Json::objectValue);
  m_current.text.swap(m_read_buffer);
  m_current.has_record = true;
  return 1;
}

int TaskRecordFile::Load(Json::Value* out) {
  if (OpenFolder() != 0) return errno == ENOENT ? 0 : -1;
  int rc;
  {
    FolderLock lock(m_folder.fd(), LOCK_SH);
    if (!lock.locked()) return -1;
    rc = Refresh(true, false);
    if (rc == 1) *out = m_current.record;
  }
  // Without a record the folder is looked up anew next time: it may be made
  // again by the time a record is created.
  if (rc == 0) m_folder = DirFd();
  return rc;
}

bool TaskRecordFile::Update(const std::map<std::string, Json::Value>& changes) {
  return Change([&changes](Json::Value* record) {
           for (const auto& [name, value] : changes) (*record)[name] = value;
           return true;
         }) == 1;
}

int TaskRecordFile::Change(const std::function<bool(Json::Value*)>& change) {
  if (OpenFolder() != 0) return -1;
  int rc;
  {
    FolderLock lock(m_folder.fd(), LOCK_EX);
    if (!lock.locked()) return -1;
    rc = Refresh(true, true);
    if (rc == 1) {
      if (!change(&m_current.record)) {
        m_current.has_record = false;  // it may have changed it all the same
        return 0;
      }
      return Store(true) ? 1 : -1;
    }
  }
  if (rc == 0) m_folder = DirFd();  // as in Load
  return rc;
}

bool TaskRecordFile::Replace(const Json::Value& record) {
  if (OpenFolder() != 0) return false;
  FolderLock lock(m_folder.fd(), LOCK_EX);
  // Whatever stands under the name is replaced, unread; only a regular file
  // there passes its attributes on.
  if (!lock.locked() || (Refresh(false, false) < 0 && errno != EINVAL)) return false;
  m_current.record = record;
  return Store(false);
}

int TaskRecordFile::Remove() {
  if (OpenFolder() != 0) return -1;
  FolderLock lock(m_folder.fd(), LOCK_EX);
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
    // write the new file out at once.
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

const std::string& TaskRecordFile::RecordText() {
  if (!m_writer) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;  // bytes as they are: names and paths need not be valid UTF-8
    m_writer.reset(builder.newStreamWriter());
  }
  m_text_stream.str(std::string());
  m_writer->write(m_current.record, &m_text_stream);
  m_text_stream << '\n';
  m_text = std::move(m_text_stream).str();
  return m_text;
}

bool TaskRecordFile::Store(bool in_place_allowed) {
  RemoveLeftovers();
  const std::string& text = RecordText();
  // In place while the record fits its file, the file is not mostly
  // padding and one page holds it: a write of one page is never cut short,
  // not even by a signal that kills the writer. A record that grows gets a
  // fresh file of its own length.
  const size_t size = m_current.text.size();
  const bool in_place = in_place_allowed && m_current.has_record && m_current.writable && text.size() <= size &&
                        size <= 2 * text.size() && size <= kLargestInPlace;
  if (in_place ? StoreInPlace(text) : StoreFresh(text)) return true;
  m_current.has_record = false;  // the next access reads what the file holds
  m_current.text.clear();
  return false;
}

bool TaskRecordFile::StoreInPlace(const std::string& text) {
  // The padding goes before the closing newline: the file stays one line.
  const size_t padding = m_current.text.size() - text.size();
  m_current.text.replace(0, text.size() - 1, text, 0, text.size() - 1);
  std::fill_n(m_current.text.begin() + static_cast<std::ptrdiff_t>(text.size() - 1), padding, ' ');
  m_current.text.back() = '\n';
  // No fsync: records are rewritten many times a second and matter only
  // while their task runs.
  if (WriteWholeAt(m_current.file.get(), m_current.text) != 0) return false;
  m_current.written_here = true;
  return true;
}

bool TaskRecordFile::StoreFresh(const std::string& text) {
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
  // The fresh file, still open (for writing only), is the record's file now.
  m_current.file = std::move(fd);
  m_current.readable = false;
  m_current.writable = true;
  m_current.dev = fresh.st_dev;
  m_current.ino = fresh.st_ino;
  m_current.written_here = true;
  m_current.text = text;
  m_current.has_record = true;
  return true;
}

}  // namespace ZMX
