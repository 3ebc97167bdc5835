#include "repo/repo_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "delta/delta_file_reader.h"
#include "delta/simple_file_reader.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_calls.h"
#include "macattr/ad_utility.h"
#include "platform/version_db/portable_mode.h"
#include "repo/local_tree.h"
#include "repo/repo_owner.h"
#include "sdk/acl_info.h"
#include "store/decrypt_file.h"
#include "store/file_op_status.h"

namespace repo {
namespace {

constexpr char kMacMarker[] = "appledouble";
// A batch ends after this many nodes or this much new content, whichever
// comes first: few journal syncs, and a bounded amount of staged content.
constexpr size_t kBatchNodes = 1000;
constexpr uint64_t kBatchBytes = 64ull << 20;

// What a failed database write adds to its message.
std::string DatabaseReason(int rc) { return rc == db::kNoSpace ? ": the volume is full" : ""; }

// The reason of a failed library call that reports "no space" in a status.
int ErrnoOf(const FileOpStatus& status, int err) { return status.error == kFileOpNoSpace ? ENOSPC : err; }

// Copies a plain file into the store's form (a container under `key`).
int StoreForm(const std::string& plain, const std::string& stored, const std::string& key, int* err) {
  FileOpStatus status;
  int rc;
  if (key.empty()) {
    rc = FSCopy(plain, stored, false);
    if (rc == -2) status.error = kFileOpNoSpace;
  } else {
    rc = DecryptFile(&status, plain, stored, key, true);
  }
  *err = ErrnoOf(status, errno);
  return rc < 0 ? -1 : 0;
}

// The plain form of a stored file: itself, or a deciphered scratch copy.
int PlainForm(const std::string& stored, const std::string& key, Scratch* scratch, std::string* plain, int* err) {
  if (key.empty()) {
    *plain = stored;
    return 0;
  }
  *plain = scratch->New();
  FileOpStatus status;
  const int rc = DecryptFile(&status, stored, *plain, key, false);
  *err = ErrnoOf(status, errno);
  return rc;
}

// The bytes of the file at `path`. 0, or -1 with errno.
int ReadAll(const std::string& path, std::string* bytes) {
  const int fd = fs_open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  bytes->clear();
  char buffer[1 << 14];
  ssize_t n;
  while ((n = fs_read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<size_t>(n));
  const int err = errno;
  close(fd);
  errno = err;
  return n < 0 ? -1 : 0;
}

bool SameVersion(const db::Version& a, const db::Version& b) {
  return a.flags == b.flags && a.store_uuid == b.store_uuid && a.content_id == b.content_id && a.mtime == b.mtime &&
         a.uid == b.uid && a.gid == b.gid && a.mode == b.mode && a.acl == b.acl && a.mac_attr == b.mac_attr &&
         a.mac_store_id == b.mac_store_id && a.mac_content_id == b.mac_content_id;
}

struct ItemMeta {
  std::string apple_double;  // given AppleDouble file, or empty: the item's side files
  std::string acl;
  bool has_acl = false;
};

// Reads file `item` into a new file at `path` (opened for writing with
// `flags` added) and digests it. 0, or -1 with `*error`.
int ReadInto(LocalItem& item, const std::string& path, int flags, std::string* md4, std::string* error) {
  const int out = fs_open(path.c_str(), O_WRONLY | O_CREAT | flags, 0600);
  if (out < 0) {
    *error = FileError("create", path, errno);
    return -1;
  }
  const int rc = CopyContent(&item, out, md4, error);
  const int close_err = close(out) == 0 ? 0 : errno;
  if (rc < 0) return -1;
  if (close_err != 0) {
    *error = FileError("store the content of", item.path(), close_err);
    return -1;
  }
  return 0;
}

// Totals of the tree for progress: a walk over the same folders that the
// commit reads, with the status of each file instead of its content.
void CountTree(const LocalItem& item, Progress* totals) {
  ++totals->items_total;
  if (!item.is_dir()) {
    totals->bytes_total += static_cast<uint64_t>(item.st().st_size);
    return;
  }
  std::vector<std::string> names;
  std::string ignored;
  if (ListNames(item, &names, &ignored) < 0) return;
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(item.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      ++totals->items_total;
      totals->bytes_total += static_cast<uint64_t>(st.st_size);
      continue;
    }
    LocalItem child;
    if (S_ISDIR(st.st_mode) && OpenChild(item, name, &child, &ignored) == 1) CountTree(child, totals);
  }
}

// One commit: walks the tree depth first and stores each node, batch by
// batch. Within a batch the content store's rows are committed before the
// new bases go into place (a kill in between is finished by the next
// OpenOwner), and the view's versions last: a version never refers to
// content that is not complete.
class Committer {
 public:
  Committer(Owner& owner, const RecordFn& on_record, const ProgressFn& progress)
      : m_owner(owner), m_on_record(on_record), m_progress(progress) {}
  ~Committer() { (void)EndBatch(false, nullptr); }

  int Walk(const LocalItem& parent, LocalItem& item, const std::string& name, const std::string& view_path,
           const ItemMeta& meta, std::string* error);
  // Commits the open batch (keep) or drops it. 0 or -1 with `*error`.
  int EndBatch(bool keep, std::string* error);
  Progress& progress() { return m_done; }

 private:
  struct PendingBasis {
    std::string staged;
    std::string basis;
  };

  int CommitNode(const LocalItem& parent, LocalItem& item, const std::string& name, const std::string& view_path,
                 const ItemMeta& meta, std::string* error);
  int CommitContent(LocalItem& item, const std::vector<db::Version>& versions, const db::Version* previous,
                    db::Version* version, std::string* error);
  int StoreNewContent(uint64_t file_id, const std::string& staged, const std::string& shown, const std::string& md4,
                      uint64_t* content_id, std::string* error);
  int CommitMacAttr(const std::string& apple_double, const db::Version* previous, db::Version* version,
                    std::string* error);
  int BeginBatch(std::string* error);
  void DropBatch();

  Owner& m_owner;
  const RecordFn& m_on_record;
  const ProgressFn& m_progress;
  Progress m_done;
  bool m_in_batch = false;
  size_t m_batch_nodes = 0;
  uint64_t m_batch_bytes = 0;
  std::vector<PendingBasis> m_pending;
  std::vector<CommitRecord> m_records;
};

int Committer::BeginBatch(std::string* error) {
  if (m_in_batch) return 0;
  if (m_owner.store.BeginBatch() < 0) {
    *error = "cannot start a transaction on the content store in " + m_owner.store.folder();
    return -1;
  }
  if (m_owner.view.BeginBatch() < 0) {
    (void)m_owner.store.EndBatch(false);
    *error = "cannot start a transaction on the view database";
    return -1;
  }
  m_in_batch = true;
  m_batch_nodes = 0;
  m_batch_bytes = 0;
  return 0;
}

void Committer::DropBatch() {
  (void)m_owner.view.EndBatch(false);
  (void)m_owner.store.EndBatch(false);
  for (const PendingBasis& p : m_pending) (void)fs_unlink(p.staged.c_str());  // best effort; the next open sweeps
  m_pending.clear();
  m_records.clear();
}

int Committer::EndBatch(bool keep, std::string* error) {
  if (!m_in_batch) return 0;
  m_in_batch = false;
  if (!keep) {
    DropBatch();
    return 0;
  }
  // The content written in this batch reaches the disk before the database
  // that refers to it, so that a power loss cannot leave a version without
  // its bytes.
  const int folder = fs_open(m_owner.store.folder().c_str(), O_DIRECTORY | O_RDONLY);
  const bool synced = folder >= 0 && fs_syncfs(folder) == 0;
  const int sync_err = errno;
  if (folder >= 0) close(folder);
  const int stored = synced ? m_owner.store.EndBatch(true) : -1;
  if (stored < 0) {
    *error = !synced ? FileError("flush the content store", m_owner.store.folder(), sync_err)
                     : "cannot commit to the content store in " + m_owner.store.folder() + DatabaseReason(stored);
    DropBatch();
    return -1;
  }
  for (const PendingBasis& p : m_pending) {
    if (fs_rename(p.staged.c_str(), p.basis.c_str()) != 0) {
      // The store holds the new content: the next OpenOwner moves what is
      // left into place.
      *error = FileError("move the new basis into place:", p.basis, errno);
      (void)m_owner.view.EndBatch(false);
      m_pending.clear();
      m_records.clear();
      return -1;
    }
  }
  m_pending.clear();
  if (const int rc = m_owner.view.EndBatch(true); rc < 0) {
    *error = "cannot commit to the view database" + DatabaseReason(rc);
    m_records.clear();
    return -1;
  }
  for (const CommitRecord& record : m_records) {
    if (m_on_record) m_on_record(record);
  }
  m_records.clear();
  return 0;
}

int Committer::StoreNewContent(uint64_t file_id, const std::string& staged, const std::string& shown,
                               const std::string& md4, uint64_t* content_id, std::string* error) {
  Scratch scratch(m_owner.tmp);
  const std::string basis = m_owner.store.BasisPath(file_id);
  uint64_t newest = 0;
  if (m_owner.store.NewestContent(file_id, &newest) < 0) {
    *error = "cannot read the content store in " + m_owner.store.folder();
    return -1;
  }
  int err = 0;
  if (newest == 0) {
    // The first content of a slot: no version refers to the slot before the
    // batch is committed, so the basis may go into place at once.
    std::string stored = staged;
    if (!m_owner.key.empty()) {
      stored = scratch.New();
      if (StoreForm(staged, stored, m_owner.key, &err) < 0) {
        *error = FileError("encipher", shown, err);
        return -1;
      }
    }
    if (m_owner.store.AddContent(file_id, "", content_id) < 0) {
      *error = "cannot record the content of " + shown;
      return -1;
    }
    if (fs_rename(stored.c_str(), basis.c_str()) != 0) {
      *error = FileError("store the content of", shown, errno);
      return -1;
    }
    return 0;
  }
  std::string old_plain;
  if (PlainForm(basis, m_owner.key, &scratch, &old_plain, &err) < 0) {
    *error = FileError("read the stored basis", basis, err);
    return -1;
  }
  const std::string signature = scratch.New();
  delta::SimpleFileReader sign;
  sign.SetSource(old_plain);
  sign.SetSignatureOutput(signature, 0, 0);
  const std::string patch = scratch.New();
  delta::SimpleFileReader diff;
  diff.SetSource(staged);
  diff.SetDeltaOutput(patch, signature);
  const std::string new_plain = scratch.New();
  const std::string reverse = scratch.New();
  std::string applied_md4;
  delta::DeltaFileReader apply;
  apply.SetFiles(old_plain, patch);
  apply.SetReversePatch(reverse);
  apply.AddCopyOutput(new_plain);
  apply.SetDigestOutput(&applied_md4);
  errno = 0;
  if (sign.Read() < 0 || diff.Read() < 0 || apply.Read() < 0) {
    *error = FileError("compute the delta of", shown, errno == 0 ? EIO : errno);
    return -1;
  }
  if (applied_md4 != md4) {
    *error = "the delta of " + shown + " does not rebuild it";
    return -1;
  }
  std::string new_stored = new_plain, reverse_stored = reverse;
  if (!m_owner.key.empty()) {
    new_stored = scratch.New();
    reverse_stored = scratch.New();
    if (StoreForm(new_plain, new_stored, m_owner.key, &err) < 0 ||
        StoreForm(reverse, reverse_stored, m_owner.key, &err) < 0) {
      *error = FileError("encipher the new content of", shown, err);
      return -1;
    }
  }
  errno = 0;
  if (m_owner.store.AddContent(file_id, reverse_stored, content_id) < 0) {
    *error = errno != 0 ? FileError("store the reverse patch of", shown, errno)
                        : "cannot record the content of " + shown;
    return -1;
  }
  const std::string pending = PendingBasisPath(m_owner, file_id, *content_id);
  if (fs_rename(new_stored.c_str(), pending.c_str()) != 0) {
    *error = FileError("stage the new content of", shown, errno);
    return -1;
  }
  m_pending.push_back({pending, basis});
  return 0;
}

int Committer::CommitContent(LocalItem& item, const std::vector<db::Version>& versions, const db::Version* previous,
                             db::Version* version, std::string* error) {
  Scratch scratch(m_owner.tmp);
  const auto with_content =
      std::find_if(versions.rbegin(), versions.rend(), [](const db::Version& v) { return v.content_id != 0; });
  const bool first = with_content == versions.rend();
  uint64_t file_id = 0;
  if (first && m_owner.store.NewFile(&file_id) < 0) {
    *error = "cannot record the content of " + item.path();
    return -1;
  }
  // The first content of a node is read straight into its slot's basis
  // (unless it must be enciphered): no version refers to the slot before
  // the batch is committed, and a slot dropped with its batch is written
  // over by the next commit that gets its id.
  const bool direct = first && m_owner.key.empty();
  const std::string target = direct ? m_owner.store.BasisPath(file_id) : scratch.New();
  if (ReadInto(item, target, direct ? O_TRUNC : O_EXCL, &version->md4, error) < 0) return -1;
  version->size = static_cast<uint64_t>(item.st().st_size);
  version->store_uuid = m_owner.store.uuid();
  if (previous != nullptr && previous->content_id != 0 && previous->md4 == version->md4) {
    version->content_id = previous->content_id;
    version->store_uuid = previous->store_uuid;
    return 0;
  }
  if (!first && m_owner.store.FileOf(with_content->content_id, &file_id) < 0) {
    *error = "cannot find the stored content of " + item.path();
    return -1;
  }
  m_batch_bytes += version->size;
  if (!direct) return StoreNewContent(file_id, target, item.path(), version->md4, &version->content_id, error);
  if (m_owner.store.AddContent(file_id, "", &version->content_id) < 0) {
    *error = "cannot record the content of " + item.path();
    return -1;
  }
  return 0;
}

// Mac metadata of an item as a stored AppleDouble file; reuses the previous
// version's file when the bytes are the same.
int Committer::CommitMacAttr(const std::string& apple_double, const db::Version* previous, db::Version* version,
                             std::string* error) {
  Scratch scratch(m_owner.tmp);
  std::string bytes, old_bytes;
  if (ReadAll(apple_double, &bytes) < 0) {
    *error = FileError("read the Mac metadata", apple_double, errno);
    return -1;
  }
  int err = 0;
  if (previous != nullptr && !previous->mac_attr.empty()) {
    std::string old_plain;
    const std::string old = db::Manager::GetFilePath(previous->mac_store_id, previous->mac_content_id);
    if (PlainForm(old, m_owner.key, &scratch, &old_plain, &err) == 0 && ReadAll(old_plain, &old_bytes) == 0 &&
        old_bytes == bytes) {
      version->mac_attr = previous->mac_attr;
      version->mac_store_id = previous->mac_store_id;
      version->mac_content_id = previous->mac_content_id;
      return 0;
    }
  }
  uint64_t mac_id = 0;
  if (m_owner.store.NewMacFile(&mac_id) < 0) {
    *error = "cannot record the Mac metadata " + apple_double;
    return -1;
  }
  if (StoreForm(apple_double, db::Manager::GetFilePath(m_owner.store.uuid(), mac_id), m_owner.key, &err) < 0) {
    *error = FileError("store the Mac metadata", apple_double, err);
    return -1;
  }
  version->mac_attr = kMacMarker;
  version->mac_store_id = m_owner.store.uuid();
  version->mac_content_id = mac_id;
  return 0;
}

int Committer::CommitNode(const LocalItem& parent, LocalItem& item, const std::string& name,
                          const std::string& view_path, const ItemMeta& meta, std::string* error) {
  const bool is_dir = item.is_dir();
  db::Node node;
  if (m_owner.view.EnsureNode(view_path, is_dir, &node) < 0 || ((node.attr & db::kNodeFolder) != 0) != is_dir) {
    *error = "cannot record node " + view_path + " (a file and a folder cannot share a path)";
    return -1;
  }
  std::vector<db::Version> versions;
  if (m_owner.view.ListVersion(node.id, &versions, 1) < 0) {
    *error = "cannot read the versions of " + view_path;
    return -1;
  }
  const db::Version* previous = versions.empty() ? nullptr : &versions.back();
  const bool previous_live = previous != nullptr && (previous->flags & db::kVersionDeleted) == 0;

  db::Version version;
  version.node_id = node.id;
  version.flags = is_dir ? db::kVersionFolder : 0;
  if (meta.has_acl) {
    version.acl = meta.acl;
  } else {
    SDK::AclInfo acl;
    errno = 0;
    if (SDK::GetAcl(&acl, item.FdPath()) < 0) {
      *error = "cannot read the ACL of " + item.path() + (errno != 0 ? ": " + Reason(errno) : "");
      return -1;
    }
    version.acl = SDK::FormatAclText(acl);
  }

  std::string apple_double = meta.apple_double;
  std::string mirror;
  if (apple_double.empty() && MirrorSideFiles(parent, name, is_dir, m_owner.tmp, &mirror, error) < 0) return -1;
  struct MirrorRemoval {
    std::string folder;
    ~MirrorRemoval() {
      if (!folder.empty()) (void)FSRemove(folder);  // scratch copies; the next open sweeps what stays
    }
  } mirror_removal{mirror.empty() ? "" : mirror.substr(0, mirror.rfind('/'))};
  Scratch scratch(m_owner.tmp);
  if (!mirror.empty()) {
    // The converter writes the AppleDouble file only when there is metadata;
    // a side file it cannot read fails the commit rather than dropping it.
    const std::string converted = scratch.New();
    errno = 0;
    if (Orva2MacEAConvert(mirror, converted) < 0) {
      *error = "cannot read the Mac metadata of " + item.path() + (errno != 0 ? ": " + Reason(errno) : "");
      return -1;
    }
    struct stat written;
    if (stat(converted.c_str(), &written) == 0) apple_double = converted;
  }
  if (!apple_double.empty() &&
      CommitMacAttr(apple_double, previous_live ? previous : nullptr, &version, error) < 0) {
    return -1;
  }
  if (!is_dir && CommitContent(item, versions, previous_live ? previous : nullptr, &version, error) < 0) return -1;
  // Owner, mode and time as they were when the content was read.
  const struct stat& st = item.st();
  version.mtime = static_cast<uint32_t>(st.st_mtime);
  version.uid = st.st_uid;
  version.gid = st.st_gid;
  version.mode = db::PosixModeToPortable(st.st_mode & 07777);
  if (previous_live && SameVersion(*previous, version)) return 0;
  if (m_owner.view.AddVersion(&version) < 0) {
    *error = "cannot record a version of " + view_path;
    return -1;
  }
  m_records.push_back({m_owner.user.view_id, node.id, version.sync_id, view_path, is_dir});
  return 0;
}

int Committer::Walk(const LocalItem& parent, LocalItem& item, const std::string& name, const std::string& view_path,
                    const ItemMeta& meta, std::string* error) {
  if (BeginBatch(error) < 0 || CommitNode(parent, item, name, view_path, meta, error) < 0) return -1;
  ++m_batch_nodes;
  ++m_done.items_done;
  if (!item.is_dir()) m_done.bytes_done += static_cast<uint64_t>(item.st().st_size);
  if (m_progress) m_progress(m_done);
  if ((m_batch_nodes >= kBatchNodes || m_batch_bytes >= kBatchBytes) && EndBatch(true, error) < 0) return -1;
  if (!item.is_dir()) return 0;
  std::vector<std::string> names;
  if (ListNames(item, &names, error) < 0) return -1;
  const std::string base = view_path == "/" ? "" : view_path;
  for (const std::string& child_name : names) {
    LocalItem child;
    const int rc = OpenChild(item, child_name, &child, error);
    if (rc < 0) return -1;
    if (rc == 0) continue;  // only files and folders are versioned
    if (Walk(item, child, child_name, base + "/" + child_name, ItemMeta{}, error) < 0) return -1;
  }
  return 0;
}

}  // namespace

Json::Value ToJson(const CommitRecord& record) {
  Json::Value out;
  out["view_id"] = Json::UInt64(record.view_id);
  out["node_id"] = Json::UInt64(record.node_id);
  out["sync_id"] = Json::UInt64(record.sync_id);
  out["path"] = record.path;
  out["is_dir"] = record.is_dir;
  return out;
}

int CommitTree(const std::string& owner_name, const std::string& local, const std::string& view_path,
               const CommitOptions& options, const RecordFn& on_record, const ProgressFn& progress,
               std::string* error) {
  if (!IsViewPath(view_path) || view_path == "/") {
    *error = "VIEWPATH must begin with \"/\" and name an item";
    return -1;
  }
  Owner owner;
  if (OpenOwner(owner_name, &owner, error) < 0) return -1;
  LocalItem parent, top;
  if (OpenTop(local, &parent, &top, error) < 0) return -1;
  Committer committer(owner, on_record, progress);
  if (progress) CountTree(top, &committer.progress());
  ItemMeta top_meta{options.apple_double, options.acl, options.has_acl};
  std::string top_name = local;
  while (top_name.size() > 1 && top_name.back() == '/') top_name.pop_back();
  top_name = top_name.substr(top_name.rfind('/') + 1);
  if (committer.Walk(parent, top, top_name, view_path, top_meta, error) < 0) {
    (void)committer.EndBatch(false, nullptr);
    return -1;
  }
  return committer.EndBatch(true, error);
}

}  // namespace repo
