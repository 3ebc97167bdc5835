/*
 * Replaces files by creating a new file beside the target under a "<name>.tmp.<suffix>" name and
 * renaming it over the target. This is done either singly, through Create,
 * KeepAttributesOfReplaced and Commit, or as a set through fs_install_together, which swaps each
 * member in, undoes the swaps in reverse on the first failure and then drops the old files.
 * m_state drives cleanup: while it is kCreated, the destructor unlinks a non-removal's temporary
 * name, so an early return before success leaves no new file behind.
 */
#include "fsutil/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "fsutil/fs_calls.h"
#include "fsutil/tmp_name_gen.h"

namespace {

// Number of fresh suffixes tried before giving up with EEXIST, in NewTempName and in
// fs_create_beside.
constexpr int kNameAttempts = 16;
// A name beyond this is cut for its temporary name, which must fit NAME_MAX.
constexpr size_t kMaxKeptName = 200;

// The start of every temporary name beside the file `name`.
std::string TempStem(const std::string& name) { return name.substr(0, kMaxKeptName) + ".tmp."; }

// An owner or attribute this process may not set is left out.
bool IsNotPermitted(int err) { return err == EPERM || err == ENOTSUP || err == EACCES; }

// Returns 0 when `from` lives on a file system without extended attributes. The name list is sized
// by one call and fetched by a second, and ERANGE between them means the list grew, so the pair is
// retried, up to four times.
int CopyXattrs(int from, int to) {
  std::vector<char> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = fs_flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : -1;
    names.resize(static_cast<size_t>(size));
    const ssize_t n = fs_flistxattr(from, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE) return -1;
  }
  // The list holds NUL-terminated names back to back, so pos skips each name and its terminator.
  for (size_t pos = 0; pos < names.size();) {
    const char* name = names.data() + pos;
    pos += std::string_view(name).size() + 1;
    const ssize_t size = fs_fgetxattr(from, name, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return -1;
    }
    std::vector<char> value(static_cast<size_t>(size));
    const ssize_t n = fs_fgetxattr(from, name, value.data(), value.size());
    if (n < 0) return -1;
    if (fs_fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0) != 0 && !IsNotPermitted(errno)) return -1;
  }
  return 0;
}

}  // namespace

int fs_copy_attributes(int from, int to) {
  struct stat st;
  if (fstat(from, &st) != 0) return -1;
  // Owner goes first because an unprivileged owner change can clear setuid and setgid bits, which
  // the fchmod after it restores; a refused owner change is tolerated, a failed mode change is
  // not.
  if (fs_fchown(to, st.st_uid, st.st_gid) != 0 && !IsNotPermitted(errno)) return -1;
  if (fs_fchmod(to, st.st_mode & 07777) != 0) return -1;
  return CopyXattrs(from, to);
}

// Commit and DropOld set kDone, and Undo returns to kCreated with the new file back under
// m_temp_name, so only an uninstalled new file is unlinked here.
FileReplacement::~FileReplacement() {
  (void)m_file.Close();
  if (m_state == State::kCreated && !m_is_removal) {
    (void)fs_unlinkat(m_folder.fd(), m_temp_name.c_str(), 0);  // best effort; a sweep takes the rest
  }
}

// Only checks that no entry holds the name, so Swap's kNoReplace rename fails rather than
// overwrite one taken meanwhile; any fstatat result but ENOENT counts as taken.
int FileReplacement::NewTempName(std::string* name) const {
  const std::string stem = TempStem(m_name);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *name = stem + TmpNameGen::NextName();
    struct stat st;
    if (fstatat(m_folder.fd(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return 0;
  }
  errno = EEXIST;
  return -1;
}

// The folder part is "." when `path` has no slash and empty for "/record", giving a temp_path of
// "./<temp>" or "/<temp>".
int FileReplacement::Create(const std::string& path, mode_t mode) {
  if (DirFd::OpenParentOf(path, &m_folder, &m_name) != 0) return -1;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (fs_create_beside(m_folder, m_name, mode, &m_temp_name, &m_file) != 0) return -1;
  m_temp_path = folder + "/" + m_temp_name;
  m_state = State::kCreated;
  return 0;
}

// kCreated is set even when the folder is missing; Swap then sees the closed folder and records
// the removal as done.
int FileReplacement::CreateRemoval(const std::string& path) {
  m_is_removal = true;
  m_state = State::kCreated;
  if (DirFd::OpenParentOf(path, &m_folder, &m_name) != 0) return errno == ENOENT ? 0 : -1;
  return 0;
}

int FileReplacement::KeepAttributesOfReplaced() {
  ScopedFd old;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  if (m_folder.OpenFile(m_name.c_str(), O_RDONLY | O_NONBLOCK, 0, &old) != 0) {
    // Nothing there, or a link or socket: nothing whose attributes to keep.
    return errno == ENOENT || errno == ELOOP || errno == ENXIO ? 0 : -1;
  }
  return fs_copy_attributes(old.get(), m_file.get());
}

// The first errno seen is kept, so a close failing after a failed fsync reports the fsync error.
// On any failure m_state stays kCreated and the destructor unlinks the new file.
int FileReplacement::Commit(Durability durability) {
  int err = 0;
  if (durability == Durability::kSynced && fs_fsync(m_file.get()) != 0) err = errno;
  if (m_file.Close() != 0 && err == 0) err = errno;
  if (err == 0) {
    if (durability == Durability::kUnsynced) {
      if (m_folder.Rename(m_temp_name.c_str(), m_folder, m_name.c_str(), RenameMode::kExchange) == 0) {
        // The new file is in place; the temporary name now holds the old one.
        m_state = State::kDone;
        (void)fs_unlinkat(m_folder.fd(), m_temp_name.c_str(), 0);  // best effort; a sweep takes the rest
        return 0;
      }
      // Only a missing old file or a file system without exchange falls back to rename.
      if (errno != ENOENT && errno != EINVAL && errno != ENOTSUP) err = errno;
    }
    if (err == 0 && m_folder.Rename(m_temp_name.c_str(), m_folder, m_name.c_str(), RenameMode::kReplace) != 0) {
      err = errno;
    }
  }
  if (err != 0) {
    errno = err;
    return -1;  // the destructor removes the new file
  }
  m_state = State::kDone;
  // Make the rename itself last; the new content is in place already.
  if (durability == Durability::kSynced) (void)fs_fsync(m_folder.fd());
  return 0;
}

int FileReplacement::Swap() {
  m_had_old = false;
  if (!m_folder.is_open()) {
    m_state = State::kSwapped;  // a removal in a folder that does not exist
    return 0;
  }
  if (m_is_removal) {
    if (NewTempName(&m_temp_name) != 0) return -1;
    if (m_folder.Rename(m_name.c_str(), m_folder, m_temp_name.c_str(), RenameMode::kNoReplace) == 0) {
      m_had_old = true;
    } else if (errno != ENOENT) {
      return -1;
    }
    m_state = State::kSwapped;
    return 0;
  }
  // With no old file the exchange fails with ENOENT, and a kNoReplace rename then moves the new
  // file in without overwriting one that appeared meanwhile.
  if (m_folder.Rename(m_temp_name.c_str(), m_folder, m_name.c_str(), RenameMode::kExchange) == 0) {
    m_had_old = true;
  } else if (errno != ENOENT ||
             m_folder.Rename(m_temp_name.c_str(), m_folder, m_name.c_str(), RenameMode::kNoReplace) != 0) {
    return -1;
  }
  m_state = State::kSwapped;
  return 0;
}

// A new file that had no predecessor goes back under m_temp_name, so the destructor removes it. A
// removal that found nothing returns 0.
int FileReplacement::Undo() {
  int rc = 0;
  if (m_is_removal) {
    if (m_had_old) rc = m_folder.Rename(m_temp_name.c_str(), m_folder, m_name.c_str(), RenameMode::kNoReplace);
  } else if (m_had_old) {
    rc = m_folder.Rename(m_temp_name.c_str(), m_folder, m_name.c_str(), RenameMode::kExchange);
  } else {
    rc = m_folder.Rename(m_name.c_str(), m_folder, m_temp_name.c_str(), RenameMode::kNoReplace);
  }
  m_state = State::kCreated;
  return rc;
}

void FileReplacement::DropOld(Durability durability) {
  if (m_had_old) (void)fs_unlinkat(m_folder.fd(), m_temp_name.c_str(), 0);  // best effort; the set is in place
  m_state = State::kDone;
  // The folder is fsynced per member, so n members in one folder fsync it n times.
  if (durability == Durability::kSynced && m_folder.is_open()) (void)fs_fsync(m_folder.fd());
}

// The first loop stops at the first fsync or close error; the files not reached stay open until
// their destructors close and remove them.
int fs_install_together(FileReplacement* const* set, size_t count, Durability durability) {
  int err = 0;
  for (size_t i = 0; i < count && err == 0; ++i) {
    FileReplacement* r = set[i];
    if (r->m_is_removal) continue;
    if (durability == Durability::kSynced && fs_fsync(r->m_file.get()) != 0) err = errno;
    if (r->m_file.Close() != 0 && err == 0) err = errno;
  }
  size_t swapped = 0;
  while (err == 0 && swapped < count) {
    if (set[swapped]->Swap() != 0) {
      err = errno;
      break;
    }
    ++swapped;
  }
  if (err != 0) {
    while (swapped > 0) (void)set[--swapped]->Undo();  // the first failure is what is reported
    errno = err;
    return -1;  // the destructors remove the new files
  }
  for (size_t i = 0; i < count; ++i) set[i]->DropOld(durability);
  return 0;
}

// A leftover must start with the stem and have exactly kNameLength characters after it. A
// 300-character name is matched by a 205-character stem: its first 200 characters plus ".tmp.".
// ENOENT on unlink counts as removed.
int fs_sweep_replacements(const std::string& path) {
  DirFd folder;
  std::string name;
  if (DirFd::OpenParentOf(path, &folder, &name) != 0) return -1;
  std::vector<std::string> names;
  if (folder.List(&names) != 0) return -1;
  const std::string stem = TempStem(name);
  int rc = 0;
  for (const std::string& entry : names) {
    const bool ours = entry.size() == stem.size() + TmpNameGen::kNameLength && entry.compare(0, stem.size(), stem) == 0;
    if (ours && folder.Unlink(entry.c_str()) != 0 && errno != ENOENT) rc = -1;
  }
  return rc;
}

// EEXIST means the suffix collided, so another is drawn; after kNameAttempts collisions, errno
// still holds that EEXIST.
int fs_create_beside(const DirFd& folder, const std::string& name, mode_t mode, std::string* temp_name,
                     ScopedFd* fd) {
  const std::string stem = TempStem(name);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *temp_name = stem + TmpNameGen::NextName();
    if (folder.CreateFile(temp_name->c_str(), mode, fd) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  return -1;  // EEXIST
}

// Every early return leaves `file` in kCreated, so its destructor removes the partly written new
// file and the old one stays untouched.
int fs_replace_file(const std::string& path, std::string_view bytes, mode_t mode, Durability durability) {
  FileReplacement file;
  if (file.Create(path, mode) != 0) return -1;
  if (file.KeepAttributesOfReplaced() != 0) return -1;
  if (fs_write_full(file.fd(), bytes.data(), bytes.size()) != 0) return -1;
  return file.Commit(durability);
}
