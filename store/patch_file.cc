#include "store/patch_file.h"

#include <cerrno>

#include "delta/delta_file_reader.h"
#include "delta/simple_file_reader.h"
#include "store/decrypt_file.h"
#include "store/merge_deltas.h"
#include "store/removal_list.h"
#include "fsutil/file_op.h"
#include "fsutil/logger.h"

namespace {

constexpr char kComponent[] = "store_file_util_debug";

// Applies `patch` to `basis` into the existing file `output`: 0 or -1 with
// the status set.
int ApplyPatch(FileOpStatus* status, const std::string& basis, const std::string& patch, const std::string& output,
               std::string* md4_hex) {
  TESS_DEBUG(kComponent, "[DEBUG] store-file-util(%d): patch from %s + %s -> %s\n", basis.c_str(), patch.c_str(),
             output.c_str());
  delta::DeltaFileReader reader;
  reader.SetFiles(basis, patch);
  reader.AddCopyOutput(output);
  if (md4_hex != nullptr) reader.SetDigestOutput(md4_hex);  // computed in the same pass
  errno = 0;  // what the read step leaves here tells a full folder apart
  if (reader.Read() == 0) return 0;
  status->error = FileOpStatusFromErrno(errno);
  if (status->error == kFileOpNoSpace) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Fail to patch file to '%s': no free space left\n",
               output.c_str());
  }
  TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): DeltaFileReader failed\n");
  return -1;
}

// The content of a version without patches: a copy of the basis. When the
// caller wants its digest, copy and digest come from one unsynced pass (the
// restore renames the result into place right after); otherwise FSCopy.
// 0, kFileOpNoSpace for a full folder, or -1.
int CopyBasis(const std::string& basis, const std::string& output, std::string* md4_hex) {
  if (md4_hex == nullptr) return FSCopy(basis, output, false);
  delta::SimpleFileReader reader;
  reader.SetSource(basis);
  reader.AddCopyOutput(output);
  reader.SetDigestOutput(md4_hex);
  errno = 0;
  if (reader.Read() == 0) return 0;
  return FileOpStatusFromErrno(errno) == kFileOpNoSpace ? kFileOpNoSpace : -1;
}

}  // namespace

int PatchFile(FileOpStatus* status, const std::string& basis, const std::vector<std::string>& patches,
              const std::string& key, const std::string& tmp_folder, std::string* result, std::string* md4_hex) {
  status->error = kFileOpFailed;
  RemovalList removals;
  std::string plain_basis = basis;
  if (!key.empty() &&
      DecryptToTempCopy(status, "PatchFile", basis, key, tmp_folder, &removals, &plain_basis) != 0) {
    return -1;
  }
  ustring output;
  if (FSMktemp(tmp_folder, &output) < 0) {
    status->error = FileOpStatusFromErrno(errno);
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): PatchFile: FSMktemp in (%s) failed.\n", tmp_folder.c_str());
    return -1;
  }
  removals.Add(output);
  if (patches.empty()) {
    if (int rc = CopyBasis(plain_basis, output, md4_hex); rc < 0) {
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): PatchFile: FSCopy failed.(%s -> %s): rc = %d\n",
                 plain_basis.c_str(), output.c_str(), rc);
      if (rc == kFileOpNoSpace) status->error = kFileOpNoSpace;
      return -1;
    }
  } else {
    const std::vector<std::string> chain(patches.rbegin(), patches.rend());
    std::string merged;
    if (MergeDeltas(status, chain, key, tmp_folder, &merged) != 0) {
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): PatchFile: MergeDeltas failed.\n");
      return -1;
    }
    removals.Add(merged);  // an intermediate file on every path
    status->error = kFileOpFailed;
    if (ApplyPatch(status, plain_basis, merged, output, md4_hex) != 0) return -1;
  }
  removals.Keep(output);
  *result = output;
  status->error = kFileOpOk;
  return 0;
}
