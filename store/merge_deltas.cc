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

int MergeDeltas(FileOpStatus* status, const std::vector<std::string>& patches, const std::string& key,
                const std::string& tmp_folder, std::string* merged) {
  status->error = kFileOpFailed;
  RemovalList removals;
  std::vector<std::string> plain_patches = patches;
  if (!key.empty()) {
    for (std::string& patch : plain_patches) {
      if (DecryptToTempCopy(status, "MergeDeltas", patch, key, tmp_folder, &removals, &patch) != 0) return -1;
    }
  }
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
  errno = 0;  // what the merge leaves here tells a full folder apart
  if (int rc = merger.mergeDeltas(); rc < 0) {
    // A full folder is the user's to fix, not a broken chain: say so.
    status->error = FileOpStatusFromErrno(errno);
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): MergeDeltas: mergeDeltas failed (%d)\n", rc);
    return -1;
  }
  removals.Keep(output);
  *merged = output;
  status->error = kFileOpOk;
  return 0;
}
