/*
 * Caches, per view id, the view owner's user record and, for an encrypted share, its cipher key,
 * handing out pointers into a process-wide map that ForgetViewOwners wipes and empties.
 * RestoreMacMetadata takes such an owner: for an encrypted share it deciphers the stored
 * AppleDouble file into a temporary file in the parent folder, writes the item's side files from
 * it and removes the copy.
 */
#include "restore/view_owner.h"

#include <unistd.h>

#include <cerrno>

#include <openssl/crypto.h>

#include <map>

#include "store/store_file_util.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_error.h"
#include "macattr/ad_utility.h"
#include "restore/privilege.h"
#include "restore/outcome.h"
#include "restore/syslog_message.h"
#include "sdk/share_cipher_key.h"
#include "userdb/user_manager.h"

namespace restore {
namespace {

// Owners already looked up in this run, by view id.
std::map<uint64_t, ViewOwner>& KnownOwners() {
  // A std::map keeps its elements in place when others are added, so the pointers GetViewOwner
  // hands out stay valid until their own entry is erased or the map is cleared.
  static std::map<uint64_t, ViewOwner> owners;
  return owners;
}

}  // namespace

int GetViewOwner(db::ViewDBInterface& view, const char* caller, const ViewOwner** owner) {
  const uint64_t view_id = view.getViewId();
  if (auto known = KnownOwners().find(view_id); known != KnownOwners().end()) {
    *owner = &known->second;
    return 0;
  }
  // The entry is inserted before the lookup so the user record and key are filled in place; each
  // failure below erases it, so no half-filled owner is kept and a later call asks again.
  ViewOwner& found = KnownOwners()[view_id];
  if (UserManager::GetUserByDefaultView(view_id, &found.user) < 0) {
    KnownOwners().erase(view_id);
    RESTORE_SYSLOG(kUiUtil, "%s:%d %s: Get View Info (View Id = %llu) failed\n", caller,
                   static_cast<unsigned long long>(view_id));
    return -1;
  }
  // Only a share user whose attribute has kAttrEncryptedShare counts as encrypted; every other
  // owner keeps an empty key.
  found.is_encrypted = found.user.user_type == UserManager::kShareUser &&
                       (found.user.attribute & UserManager::kAttrEncryptedShare) != 0;
  if (found.is_encrypted && !SDK::GetShareCipherKey(found.user.name, &found.key, 1)) {
    OPENSSL_cleanse(found.key.data(), found.key.size());  // whatever part of it was read
    KnownOwners().erase(view_id);
    RESTORE_SYSLOG(kUiUtil, "%s:%d %s: Share is encrypted but cannot get cipher key.\n", caller);
    return -1;
  }
  *owner = &found;
  return 0;
}

void ForgetViewOwners() {
  // Keys are overwritten before clear, since the map's own release of the strings would leave
  // their bytes in memory.
  for (auto& [view_id, owner] : KnownOwners()) OPENSSL_cleanse(owner.key.data(), owner.key.size());
  KnownOwners().clear();
}

int RestoreMacMetadata(const char* caller, const ViewOwner& owner, const db::Version& version,
                       const std::string& parent, const std::string& item, FileOpStatus* status) {
  const std::string stored = db::Manager::GetFilePath(version.mac_store_id, version.mac_content_id);
  std::string source = stored;
  int pending = 0;
  if (owner.is_encrypted) {
    ustring plain;
    // Cleared so that the errno read after a failure belongs to FSMktemp.
    errno = 0;
    if (FSMktemp(parent, &plain) < 0) {
      const int err = errno;
      RESTORE_SYSLOG(kUiUtil, "%s:%d %s: Failed to FSMktemp for decrypted mac attr.\n", caller);
      // A full volume stops the restore with kNoSpace; any other failure to make the temporary
      // file skips the metadata and gives 0.
      return fs_is_no_space(err) ? kNoSpace : 0;
    }
    source = plain;
    if (DecryptFile(status, stored, plain, owner.key, false) < 0) {
      // The failure is only recorded here; the side-file step still runs, and this code is what
      // the caller gets unless a full volume replaces it.
      pending = status->error == kFileOpNoSpace ? kNoSpace : kFailed;
      RESTORE_SYSLOG(kUiUtil, "%s:%d %s: Failed to decrypt mac attr from %s to %s.\n", caller, parent.c_str(),
                     plain.c_str());
    }
  }
  if (const int rc = PrepareMacAttr(source, item); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d %s: Failed to PrepareMacAttr '%s'\n", caller, item.c_str());
    if (rc == kNoSpace) pending = kNoSpace;  // side files cut short by a full volume are no metadata to keep
    (void)RemoveEA(item);  // half-written side files never travel with the item
  }
  // The two paths differ only when a deciphered copy was made, so the stored file itself is never
  // unlinked.
  if (source != stored) (void)fs_unlink(source.c_str());  // the deciphered copy never stays
  return pending;
}

}  // namespace restore
