#include "store/patch_file.h"

#include <cerrno>
#include <cstdint>

#include "delta/chain_file_reader.h"
#include "delta/delta_file_reader.h"
#include "delta/simple_file_reader.h"
#include "store/decrypt_file.h"
#include "store/merge_deltas.h"
#include "store/removal_list.h"
#include "fsutil/file_op.h"
#include "fsutil/logger.h"

namespace {

constexpr char kComponent[] = "store_file_util_debug";

// Creates a fresh empty file in `tmp_folder` into *path and adds it to
// `removals`: 0, or -1 with the status set.
int NewScratchFile(FileOpStatus* status, const std::string& tmp_folder, RemovalList* removals, ustring* path) {
  if (FSMktemp(tmp_folder, path) < 0) {
    status->error = FileOpStatusFromErrno(errno);
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): PatchFile: FSMktemp in (%s) failed.\n", tmp_folder.c_str());
    return -1;
  }
  removals->Add(*path);
  return 0;
}

// Runs `reader` with `output` as its copy output (and the digest into
// `*md4_hex` when given, computed in the same pass): the reader's code, with
// the status set after a failure, which the caller logs (LogPatchFailure).
int ReadInto(FileOpStatus* status, delta::FileReader* reader, const std::string& output, std::string* md4_hex) {
  reader->AddCopyOutput(output);
  if (md4_hex != nullptr) reader->SetDigestOutput(md4_hex);
  errno = 0;  // what the read step leaves here tells a full folder apart
  const int rc = reader->Read();
  if (rc != 0) status->error = FileOpStatusFromErrno(errno);
  return rc;
}

// Logs the failure of applying patches into `output`.
void LogPatchFailure(const FileOpStatus& status, const std::string& output) {
  if (status.error == kFileOpNoSpace) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Fail to patch file to '%s': no free space left\n",
               output.c_str());
  }
  TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): DeltaFileReader failed\n");
}

// Applies `patch` to `basis` into the existing file `output`: 0 or -1 with
// the status set.
int ApplyPatch(FileOpStatus* status, const std::string& basis, const std::string& patch, const std::string& output,
               std::string* md4_hex) {
  TESS_DEBUG(kComponent, "[DEBUG] store-file-util(%d): patch from %s + %s -> %s\n", basis.c_str(), patch.c_str(),
             output.c_str());
  delta::DeltaFileReader reader;
  reader.SetFiles(basis, patch);
  const int rc = ReadInto(status, &reader, output, md4_hex);
  if (rc == 0) return 0;
  LogPatchFailure(*status, output);
  return -1;
}

// Applies `chain` (application order) to `basis` into the existing file
// `output` from the chain's merge in memory (a long chain folds its groups
// through scratch files in `tmp_folder`). 0 or -1 with the status set. A
// chain refused for lack of memory sets *memory_exhausted instead of being
// logged (the caller goes on one patch at a time); its output is gone.
int ApplyChain(FileOpStatus* status, const std::string& basis, const std::vector<std::string>& chain,
               const std::string& tmp_folder, const std::string& output, std::string* md4_hex,
               bool* memory_exhausted) {
  delta::ChainFileReader reader;
  reader.SetBasis(basis);
  for (const std::string& patch : chain) reader.AddPatch(patch);
  reader.SetScratchFolder(tmp_folder);
  const int rc = ReadInto(status, &reader, output, md4_hex);
  if (rc == 0) return 0;
  *memory_exhausted = reader.memory_exhausted();
  if (*memory_exhausted) return -1;
  if (reader.merge_failed()) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): MergeDeltas: mergeDeltas failed (%d)\n", rc);
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): PatchFile: MergeDeltas failed.\n");
  } else {
    LogPatchFailure(*status, output);
  }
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

// Applies `chain` (application order) one patch at a time, each into a
// scratch file in `tmp_folder` and the last into `output`; a scratch file
// goes as soon as the next step has read it. For chains whose merged patch
// would need too much memory. 0 or -1 with the status set.
int ApplyOneByOne(FileOpStatus* status, const std::string& basis, const std::vector<std::string>& chain,
                  const std::string& tmp_folder, const std::string& output, std::string* md4_hex) {
  TESS_WARNING(kComponent,
               "[WARNING] store-file-util(%d): PatchFile: the chain of %zu patches is too costly to merge; applying "
               "them one at a time\n",
               chain.size());
  RemovalList removals;
  std::string current = basis;
  std::string scratch;  // the content before the current step, when it is ours
  for (size_t i = 0; i < chain.size(); ++i) {
    std::string target = output;
    if (i + 1 < chain.size()) {
      ustring made;
      if (NewScratchFile(status, tmp_folder, &removals, &made) != 0) return -1;
      target = made;
    }
    status->error = kFileOpFailed;
    if (ApplyPatch(status, current, chain[i], target, i + 1 < chain.size() ? nullptr : md4_hex) != 0) return -1;
    if (!scratch.empty()) (void)FSRemove(scratch);  // best effort; the list removes it at the latest
    scratch = target == output ? std::string() : target;
    current = target;
  }
  return 0;
}

}  // namespace

int PatchFile(FileOpStatus* status, const std::string& basis, const std::vector<std::string>& patches,
              const std::string& key, const std::string& tmp_folder, std::string* result, std::string* md4_hex) {
  status->error = kFileOpFailed;
  RemovalList removals;
  std::string plain_basis = basis;
  // Without patches a container is deciphered straight into the output below.
  if (!key.empty() && !patches.empty() &&
      DecryptToTempCopy(status, "PatchFile", basis, key, tmp_folder, &removals, &plain_basis) != 0) {
    return -1;
  }
  ustring output;
  if (NewScratchFile(status, tmp_folder, &removals, &output) != 0) return -1;
  if (patches.empty() && !key.empty()) {
    if (DecryptFile(status, basis, output, key, false, md4_hex) != 0) {
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): PatchFile: DecryptFile (%s -> %s) failed\n", basis.c_str(),
                 output.c_str());
      return -1;
    }
  } else if (patches.empty()) {
    if (int rc = CopyBasis(plain_basis, output, md4_hex); rc < 0) {
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): PatchFile: FSCopy failed.(%s -> %s): rc = %d\n",
                 plain_basis.c_str(), output.c_str(), rc);
      if (rc == kFileOpNoSpace) status->error = kFileOpNoSpace;
      return -1;
    }
  } else {
    const std::vector<std::string> chain(patches.rbegin(), patches.rend());
    std::vector<std::string> plain_chain;
    bool memory_exhausted = false;
    if (PlainPatches(status, "MergeDeltas", chain, key, tmp_folder, &removals, &plain_chain) != 0) {
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): PatchFile: MergeDeltas failed.\n");
      return -1;
    }
    status->error = kFileOpFailed;
    if (ApplyChain(status, plain_basis, plain_chain, tmp_folder, output, md4_hex, &memory_exhausted) != 0) {
      if (!memory_exhausted) return -1;
      // Too costly to merge in memory: the same content, one patch at a
      // time, into a fresh file (the chain's output went with its failure).
      if (NewScratchFile(status, tmp_folder, &removals, &output) != 0) return -1;
      if (ApplyOneByOne(status, plain_basis, plain_chain, tmp_folder, output, md4_hex) != 0) return -1;
    }
  }
  removals.Keep(output);
  *result = output;
  status->error = kFileOpOk;
  return 0;
}
