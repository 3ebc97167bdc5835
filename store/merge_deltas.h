// MergeDeltas: folds a chain of stored patch files into one patch file in
// a temporary folder that applies to the basis directly.
#pragma once

#include <string>
#include <vector>

#include "store/file_op_status.h"

// `patches` in application order (the first applies to the basis); with a
// non-empty `key` each is a container and is deciphered into `tmp_folder`
// first. Puts the new merged patch's path into `*merged` and returns 0, or
// returns -1 with status->error kFileOpNoSpace when the folder ran out of
// space, else kFileOpFailed (kFileOpFileTooLarge from deciphering).
// Deciphered copies are removed on every return, the merged output on
// failure.
[[nodiscard]] int MergeDeltas(FileOpStatus* status, const std::vector<std::string>& patches, const std::string& key,
                              const std::string& tmp_folder, std::string* merged);

