/*
 * Merges a chain of patch files into one temporary patch, first deciphering each into its own
 * temporary file when a share key is given. Every temporary path goes onto a RemovalList. Only the
 * merged output is marked kept, and only when the merge succeeds.
 */
#include "store/merge_deltas.h"

#include <cerrno>

#include "delta/patch_merger.h"
#include "store/decrypt_file.h"
#include "store/removal_list.h"
#include "fsutil/file_op.h"
#include "fsutil/logger.h"

namespace {

constexpr char kComponent[] = "store_file_util_debug";

}  // namespace

int PlainPatches(FileOpStatus* status, const char* operation, const std::vector<std::string>& patches,
                 const std::string& key, const std::string& tmp_folder, RemovalList* removals,
                 std::vector<std::string>* plain) {
  // An empty key means the patches are already plain, so the copied list is used as it is.
  // Otherwise each entry is replaced in place by the path of its deciphered copy.
  std::vector<std::string> list = patches;
  // When deciphering fails, status->error stays as DecryptFile left it, and the temporary copies
  // made so far remain on the removal list.
  if (!key.empty()) {
    for (std::string& patch : list) {
      if (DecryptToTempCopy(status, operation, patch, key, tmp_folder, removals, &patch) != 0) return -1;
    }
  }
  *plain = std::move(list);
  return 0;
}

int MergeDeltas(FileOpStatus* status, const std::vector<std::string>& patches, const std::string& key,
                const std::string& tmp_folder, std::string* merged) {
  status->error = kFileOpFailed;
  RemovalList removals;
  std::vector<std::string> plain_patches;
  if (PlainPatches(status, "MergeDeltas", patches, key, tmp_folder, &removals, &plain_patches) != 0) return -1;
  ustring output;
  if (FSCreateTempPath(tmp_folder, &output) < 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): MergeDeltas: FSCreateTempPath in (%s) failed\n",
               tmp_folder.c_str());
    return -1;
  }
  removals.Add(output);
  delta::PatchMerger merger;
  for (const std::string& patch : plain_patches) merger.AddPatch(patch);
  merger.SetOutput(output);
  // errno is cleared so that a value the merge sets can be read as the cause of its failure.
  // ENOSPC or a quota error then becomes kFileOpNoSpace.
  errno = 0;  // what the merge leaves here tells a full folder apart
  if (int rc = merger.mergeDeltas(); rc < 0) {
    // A full folder is the user's to fix, not a broken chain: say so.
    status->error = FileOpStatusFromErrno(errno);
    // Memory exhaustion gets its own message, naming the patch count and the piece limit in MiB
    // and telling the user to apply the patches one at a time.
    if (merger.memory_exhausted()) {
      TESS_ERROR(kComponent,
                 "[ERROR] store-file-util(%d): MergeDeltas: the merged patch of %zu patches needs more than %zu MiB "
                 "of memory for its pieces; apply them one at a time\n",
                 plain_patches.size(), delta::kMergePieceBytes >> 20);
    } else {
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): MergeDeltas: mergeDeltas failed (%d)\n", rc);
    }
    return -1;
  }
  removals.Keep(output);
  *merged = output;
  status->error = kFileOpOk;
  return 0;
}
