#include "restore/file_node.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fsutil/fs_calls.h"
#include "store/content_copy.h"
#include "store/decrypt_file.h"
#include "store/store_file_util.h"
#include "restore/folder_handle.h"
#include "restore/item_name.h"
#include "restore/node_tree.h"
#include "restore/outcome.h"
#include "restore/privilege.h"
#include "restore/syslog_message.h"
#include "restore/view_owner.h"

namespace restore {
namespace {

using ull = unsigned long long;

// A name for a content being written: ":" never occurs in a restored name,
// so it is free in every folder of the download folder.
std::string PartialName() {
  static unsigned long long next = 0;
  return "partial:" + std::to_string(++next);
}

int LookUpContent(const db::Version& version, StoredContent* content) {
  db::FileDBInterface store;
  if (db::Manager::GetFileDB(version.store_uuid, store, false, "") < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d Failed to open file db with uuid %s\n", version.store_uuid.c_str());
    return kFailed;
  }
  if (int rc = store.GetPatchFiles(version.content_id, &content->basis, &content->patches); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: GetPatchFiles failed. (%d)\n", rc);
    return kFailed;
  }
  return 0;
}

// Creates the file a content is copied into in `parent`: one without a
// name where the file system can (it never bears a name before it is
// complete, and naming it later costs one directory entry, not two), else
// a partial one, named in `*name`. 0, kNoSpace or kFailed (logged).
int CreateCopyTarget(const DirFd& parent, std::string* name, ScopedFd* file) {
  static bool unnamed_unsupported = false;
  if (!unnamed_unsupported) {
    if (parent.CreateUnnamed(0600, file) == 0) {
      name->clear();
      return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR) {
      const int err = errno;
      RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: cannot create a file. %s\n", strerror(err));
      return CodeOfErrno(err);
    }
    unnamed_unsupported = true;
  }
  *name = PartialName();
  if (parent.CreateFile(name->c_str(), 0600, file) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: cannot create '%s'. %s\n", name->c_str(), strerror(err));
    return CodeOfErrno(err);
  }
  return 0;
}

// Removes what `made` names in `parent`, when it names anything: a file
// without a name goes when it is closed. Best effort: the download folder
// goes at the end anyway.
void DiscardMade(const DirFd& parent, const std::string& made) {
  if (!made.empty()) (void)parent.Unlink(made.c_str());
}

// Copies a content of `size` bytes that needs no patch from its basis
// (`content.basis_file` when open) into a new file of `parent`: one
// synchronous pass, deciphering it with `key` when that is not empty (the
// basis of an encrypted share is a container). `*made` names it (empty for
// a file without a name), `*file` is its descriptor.
int CopyContent(const StoredContent& content, uint64_t size, const std::string& key, const DirFd& parent,
                std::string* made, ScopedFd* file, std::string* digest) {
  static ContentCopier copier;  // its buffer serves every file of the run
  const std::string& basis = content.basis;
  ScopedFd opened;
  if (!content.basis_file.is_open()) {
    // Not blocking: a basis that is no regular file fails its read instead.
    opened.reset(fs_open(basis.c_str(), O_RDONLY | O_NONBLOCK));
    if (!opened.is_open()) {
      RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: cannot open '%s'. %s\n", basis.c_str(), strerror(errno));
      return kFailed;
    }
  }
  const int source = content.basis_file.is_open() ? content.basis_file.get() : opened.get();
  std::string name;
  if (int rc = CreateCopyTarget(parent, &name, file); rc < 0) return rc;
  FileOpStatus status;
  const int copied = key.empty() ? copier.Copy(&status, source, file->get(), size, digest)
                                 : DecryptDescriptor(&status, source, file->get(), basis, DescriptorPath(parent),
                                                     key, false, digest);
  if (copied < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: copy of '%s' failed.\n", basis.c_str());
    file->reset();
    DiscardMade(parent, name);
    return status.error == kFileOpNoSpace ? kNoSpace : kFailed;
  }
  *made = name;
  return 0;
}

// Rebuilds a content through PatchFile (patches, a container, or a large
// content) into a new file of `parent`, then opens it.
int PatchContent(const StoredContent& content, const ViewOwner& owner, const DirFd& parent, std::string* made,
                 ScopedFd* file, std::string* digest) {
  FileOpStatus status;
  std::string rebuilt;
  if (PatchFile(&status, content.basis, content.patches, owner.key, DescriptorPath(parent), &rebuilt, digest) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: PatchFile failed.\n");
    return status.error == kFileOpNoSpace ? kNoSpace : kFailed;
  }
  const std::string name = rebuilt.substr(rebuilt.rfind('/') + 1);
  if (parent.OpenFile(name.c_str(), O_RDONLY | O_NONBLOCK, 0, file) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: cannot open the rebuilt '%s'. %s\n", name.c_str(), strerror(err));
    (void)parent.Unlink(name.c_str());
    return CodeOfErrno(err);
  }
  *made = name;
  return 0;
}

// Rebuilds the content of `version` from `found` (looked up here when
// null) into a new file of `parent`; `*made` names it (empty when it has no
// name yet) and `*file` holds it open. The digest of the rebuilt bytes must be the one recorded at commit,
// so that a damaged store never restores wrong bytes as success.
int RebuildContent(const db::Version& version, const ViewOwner& owner, const DirFd& parent,
                   const StoredContent* found, std::string* made, ScopedFd* file) {
  StoredContent looked_up;
  if (found == nullptr) {
    if (int rc = LookUpContent(version, &looked_up); rc < 0) return rc;
  }
  const StoredContent& content = found != nullptr ? *found : looked_up;
  std::string digest;
  const bool direct = content.patches.empty() && version.size <= kDirectCopyLimit;
  if (int rc = direct ? CopyContent(content, version.size, owner.key, parent, made, file, &digest)
                      : PatchContent(content, owner, parent, made, file, &digest);
      rc < 0) {
    return rc;
  }
  if (version.md4.empty() || digest != version.md4) {  // every committed version records one
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: content of (%llu, %llu) does not match its digest\n",
                   static_cast<ull>(version.node_id), static_cast<ull>(version.sync_id));
    file->reset();
    DiscardMade(parent, *made);
    return kFailed;
  }
  return 0;
}

}  // namespace

int PrepareFileNode(db::ViewDBInterface& view, const db::Version& version, const DirFd& parent,
                    const std::string& name, int flags, const StoredContent* found) {
  if (!IsValidPath(name) || !IsSingleComponent(name)) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: path traversal problem '%s'\n", name.c_str());
    return -1;
  }
  if (version.flags & db::kVersionFolder) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: not a file node (%llu, %llu)\n",
                   static_cast<ull>(version.node_id), static_cast<ull>(version.sync_id));
    return -1;
  }
  const ViewOwner* owner = nullptr;
  if (GetViewOwner(view, "PrepareFileNode", &owner) < 0) return -1;
  std::string made;
  ScopedFd file;
  if (int rc = RebuildContent(version, *owner, parent, found, &made, &file); rc < 0) return rc;
  if ((made.empty() ? parent.LinkUnnamed(file.get(), name.c_str())
                    : parent.Rename(made.c_str(), parent, name.c_str(), RenameMode::kNoReplace)) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: rename from %s to %s failed. (%s)\n",
                   made.empty() ? "a new file" : made.c_str(), name.c_str(), strerror(err));
    file.reset();
    DiscardMade(parent, made);
    return CodeOfErrno(err);
  }
  if ((flags & kRestoreMacAttr) && !version.mac_attr.empty()) {
    FileOpStatus status;
    if (RestoreMacMetadata("PrepareFileNode", *owner, version, DescriptorPath(parent), DescriptorPath(parent, name),
                           &status) == kNoSpace) {
      RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: no space left for the Mac metadata of '%s'\n", name.c_str());
      return kNoSpace;  // a restore without the metadata it could not store is not a success
    }
  }
  if (const int rc = ApplyPrivilege(file.get(), version); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: Failed to ApplyPrivilege '%s'\n", name.c_str());
    return rc == kNoSpace ? kNoSpace : -1;
  }
  return 0;
}

}  // namespace restore
