#include "restore/file_node.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "store/store_file_util.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_calls.h"
#include "restore/outcome.h"
#include "restore/item_name.h"
#include "restore/node_tree.h"
#include "restore/privilege.h"
#include "restore/syslog_message.h"
#include "restore/view_owner.h"

namespace restore {
namespace {

using ull = unsigned long long;

// Rebuilds the content of `version` into a new file in `parent`; `*result`
// names it. The digest of the rebuilt bytes must be the one recorded at
// commit, so that a damaged store never restores wrong bytes as success.
int RebuildContent(const db::Version& version, const ViewOwner& owner, const std::string& parent,
                   std::string* result) {
  db::FileDBInterface store;
  if (db::Manager::GetFileDB(version.store_uuid, store, false, "") < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d Failed to open file db with uuid %s\n", version.store_uuid.c_str());
    return -1;
  }
  std::string basis;
  std::vector<std::string> patches;
  if (int rc = store.GetPatchFiles(version.content_id, &basis, &patches); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: GetPatchFiles failed. (%d)\n", rc);
    return -1;
  }
  store.Return();

  FileOpStatus status;
  std::string rebuilt;
  std::string digest;
  if (PatchFile(&status, basis, patches, owner.key, parent, &rebuilt, &digest) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: PatchFile failed.\n");
    return status.error == kFileOpNoSpace ? kNoSpace : kFailed;
  }
  if (version.md4.empty() || digest != version.md4) {  // every committed version records one
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: content of (%llu, %llu) does not match its digest\n",
                   static_cast<ull>(version.node_id), static_cast<ull>(version.sync_id));
    (void)fs_unlink(rebuilt.c_str());
    return -1;
  }
  *result = rebuilt;
  return 0;
}

}  // namespace

int PrepareFileNode(db::ViewDBInterface& view, uint64_t node_id, uint64_t sync_id, const std::string& parent,
                    const std::string& name, int flags) {
  const std::string full_path = parent + "/" + name;
  if (!IsValidPath(full_path) || !IsSingleComponent(name)) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: path traversal problem '%s'\n", full_path.c_str());
    return -1;
  }
  db::Version version;
  if (GetVersion(view, node_id, sync_id, &version) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: Get node version failed (%llu, %llu)\n", static_cast<ull>(node_id),
                   static_cast<ull>(sync_id));
    return -1;
  }
  if (version.flags & db::kVersionFolder) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: not a file node (%llu, %llu)\n", static_cast<ull>(node_id),
                   static_cast<ull>(sync_id));
    return -1;
  }
  const ViewOwner* owner = nullptr;
  if (GetViewOwner(view, "PrepareFileNode", &owner) < 0) return -1;
  if (access(parent.c_str(), F_OK) != 0 && FSMKDir(parent, true) < 0) {
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: Failed to create folder '%s'\n", parent.c_str());
    return CodeOfErrno(err);
  }
  std::string rebuilt;
  if (int rc = RebuildContent(version, *owner, parent, &rebuilt); rc < 0) return rc;
  if (fs_rename(rebuilt.c_str(), full_path.c_str()) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: rename from %s to %s failed. (%s)\n", rebuilt.c_str(),
                   full_path.c_str(), strerror(err));
    (void)fs_unlink(rebuilt.c_str());  // best effort: the download folder goes at the end anyway
    return CodeOfErrno(err);
  }
  if ((flags & kRestoreMacAttr) && !version.mac_attr.empty()) {
    FileOpStatus status;
    if (RestoreMacMetadata("PrepareFileNode", *owner, version, parent, full_path, &status) == kNoSpace) {
      RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: no space left for the Mac metadata of '%s'\n",
                     full_path.c_str());
      return kNoSpace;  // a restore without the metadata it could not store is not a success
    }
  }
  if (const int rc = ApplyPrivilege(full_path, version); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: Failed to ApplyPrivilege '%s'\n", parent.c_str());
    return rc == kNoSpace ? kNoSpace : -1;
  }
  return 0;
}

}  // namespace restore
