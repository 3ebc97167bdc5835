// What file and folder preparation need to know about the view's owner: its
// user record and, for an encrypted share, the share's cipher key; and the
// Mac-metadata step that both kinds of node share.
#pragma once

#include <string>

#include "store/file_op_status.h"
#include "platform/version_db/records.h"
#include "platform/version_db/version_db.h"
#include "userdb/user_info.h"

namespace restore {

struct ViewOwner {
  UserInfo user;
  bool is_encrypted = false;
  std::string key;  // the share's cipher key; empty for a plain share
};

// Looks up the owner of `view` and, for an encrypted share, its key; the
// answer is kept for the rest of the run, so a folder of many files asks
// once, and `*owner` points at that one copy until ForgetViewOwners. On
// failure logs "<caller>: Get View Info ..." or "<caller>: Share is
// encrypted but cannot get cipher key." and returns -1.
[[nodiscard]] int GetViewOwner(db::ViewDBInterface& view, const char* caller, const ViewOwner** owner);

// Overwrites the kept share keys and drops the kept owners; the run calls it
// once at its end, so no key outlives the restore in memory.
void ForgetViewOwners();

// Writes the side files of `item` from the version's stored AppleDouble file,
// deciphered into a temporary file in `parent` for an encrypted share.
// Returns 0; -2 when the volume had no room for the deciphered copy or the
// side files; -1 when the decryption failed otherwise (`status` tells).
// Other failures are logged and give 0: unusable stored metadata never stops
// a restore, but a full volume does.
int RestoreMacMetadata(const char* caller, const ViewOwner& owner, const db::Version& version,
                       const std::string& parent, const std::string& item, FileOpStatus* status);

}  // namespace restore
