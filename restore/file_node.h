// File node reconstruction: one file node of a view rebuilt as a plain file
// in the download folder from its basis and patch chain, checked against
// the digest recorded for its version, then given its metadata.
#pragma once

#include <cstdint>
#include <string>

#include "fsutil/dir_fd.h"
#include "platform/version_db/version_db.h"
#include "restore/content_prefetch.h"

namespace restore {

// Contents up to this size without patches are copied (or, on an encrypted
// share, deciphered) in one synchronous pass from their basis; larger ones
// and chains go through PatchFile.
constexpr uint64_t kDirectCopyLimit = 1024 * 1024;

// Rebuilds `name` in the folder `parent` at the file version `version` of
// the view's node, from the stored files `found` when the read-ahead found
// them (else they are looked up here). The content reaches its name in one
// step inside `parent` once complete (a link of a file without a name, or a
// rename), so a partial file never bears it. Returns 0, -1,
// or kNoSpace (-2) when the destination lacks space.
[[nodiscard]] int PrepareFileNode(db::ViewDBInterface& view, const db::Version& version, const DirFd& parent,
                                  const std::string& name, int flags, const StoredContent* found = nullptr);

}  // namespace restore
