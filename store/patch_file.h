// PatchFile: rebuilds one version's content from its stored basis and patch
// chain into a new plain file in a temporary folder.
#pragma once

#include <string>
#include <vector>

#include "store/file_op_status.h"

// `patches` as the version database lists them: the patch that applies to
// the basis last. With a non-empty `key` the basis and the patches are
// containers, deciphered into `tmp_folder` first (a basis without patches
// straight into the result). Puts the new content
// file's path into `*result` and returns 0, or returns -1 with
// status->error kFileOpNoSpace when the folder ran out of space (else
// kFileOpFailed, or kFileOpFileTooLarge from deciphering). Every file made on
// the side is removed on every return, the result on failure. `*md4_hex`, when
// given, receives the MD4 of the rebuilt content as 32 lowercase hex digits,
// computed in the pass that writes it (a version without patches is then
// copied by that pass too, without FSCopy's sync). A chain whose merged patch
// would pass the merge's memory bound is applied one patch at a time through
// scratch files in `tmp_folder`, with the same result and status codes.
[[nodiscard]] int PatchFile(FileOpStatus* status, const std::string& basis, const std::vector<std::string>& patches,
                            const std::string& key, const std::string& tmp_folder, std::string* result,
                            std::string* md4_hex = nullptr);
