// MergeDeltas: folds a chain of stored patch files into one patch file in
// a temporary folder that applies to the basis directly.
#pragma once

#include <string>
#include <vector>

#include "store/file_op_status.h"

class RemovalList;

// `patches` in application order (the first applies to the basis); with a
// non-empty `key` each is a container and is deciphered into `tmp_folder`
// first. Puts the new merged patch's path into `*merged` and returns 0, or
// returns -1 with status->error kFileOpNoSpace when the folder ran out of
// space, else kFileOpFailed (kFileOpFileTooLarge from deciphering). A chain
// whose merged patch needs more memory than the merge may take fails with
// kFileOpFailed and says so in the log. Deciphered copies are removed on
// every return, the merged output on failure.
[[nodiscard]] int MergeDeltas(FileOpStatus* status, const std::vector<std::string>& patches, const std::string& key,
                              const std::string& tmp_folder, std::string* merged);

// The patch files of `patches` as plain files: with an empty `key` the list
// itself, else deciphered copies in `tmp_folder`, added to `removals`. Puts
// the list into `*plain`; 0, or -1 with the status set. `operation` names
// the caller in messages.
[[nodiscard]] int PlainPatches(FileOpStatus* status, const char* operation, const std::vector<std::string>& patches,
                               const std::string& key, const std::string& tmp_folder, RemovalList* removals,
                               std::vector<std::string>* plain);
