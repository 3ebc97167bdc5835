// File operations on the package's volumes: folder creation, recursive
// removal, move with a copy fallback across devices, whole-file copy and
// temporary files. Paths are UTF-8; failures are logged under
// "file_op_debug" and reported by negative results.
#pragma once

#include <sys/types.h>

#include "common/ustring.h"
#include "fsutil/dir_handle.h"
#include "fsutil/file_info.h"
#include "fsutil/file_replacement.h"

// The owner given to folders that FSMKDir creates; (-1, -1) at start-up,
// which leaves the creator's ids. Not synchronised: set it before threads start.
void FSSetDefaultOwner(uid_t uid, gid_t gid);
void FSGetDefaultOwner(uid_t* uid, gid_t* gid);

// Creates the folder `path` (every missing level when `all_levels`). An
// existing folder is success. Returns 0; -1 for an empty path, a failed
// query or an existing item that is not a folder; -2 when creation fails,
// with errno as the failed call left it.
[[nodiscard]] int FSMKDir(const ustring& path, bool all_levels);

// Creates every level of `target` below `root`, one FSMKDir at a time.
// Returns 0, or -1 when root is not a parent of target or a level fails.
[[nodiscard]] int FSMKDirFromRoot(const ustring& root, const ustring& target);

// True when `root` is `target` or a folder above it.
[[nodiscard]] bool IsParentPath(const ustring& root, const ustring& target);

// Removes `path`, a folder with everything in it (links are not followed).
// Returns 0 when removed or absent; -1 for an empty path or a failed query;
// -3 when a removal (or the listing of a folder) fails.
[[nodiscard]] int FSRemove(const ustring& path);

// Moves `source` to `destination`; across devices a regular file is copied
// and a folder is rebuilt entry by entry, other kinds stay in place with 0.
// Returns 0; -1 for an empty path; -2 for a missing source or a failed
// query; -100 when a name is too long; -3 for any other failure.
[[nodiscard]] int FSMove(const ustring& source, const ustring& destination);

// Copies the bytes of `source`, a readable regular file, onto `destination`,
// removing the source afterwards when `remove_source`. Nothing at the
// destination is touched before the source is open and checked. The copy is
// written beside the destination and renamed over it once complete and on
// disk, so the destination holds its old file or the whole copy. A replaced
// file's owner, mode and extended attributes (its ACL among them) pass to the
// copy (mode 0666 less the umask when there is none); hard links to the old
// file keep the old content. A link at the destination is replaced, not
// followed. Returns 0; -2 when the destination runs out of space or quota;
// -1 for any other failure.
[[nodiscard]] int FSCopy(const ustring& source, const ustring& destination, bool remove_source);

// FSCopy's first half, for callers that put several files in place together
// (fsutil/file_replacement.h): checks `source` and writes its copy into
// `*staged`, beside `destination`, with the replaced file's attributes. Same
// results and messages as FSCopy; `*staged` removes its file unless installed.
[[nodiscard]] int FSStageCopy(const ustring& source, const ustring& destination, FileReplacement* staged);

// Creates an empty file with a fresh name in `folder`, mode 0666, and puts
// its path into `*path`. Returns 0, or -1 with errno set.
[[nodiscard]] int FSMktemp(const ustring& folder, ustring* path);

// Puts folder + "/" + a fresh eight-character name into `*path`; nothing is
// created. Returns 0.
[[nodiscard]] int FSCreateTempPath(const ustring& folder, ustring* path);
