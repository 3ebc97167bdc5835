// Fuzzes PatchFile over chains of up to 40 patches with a piece bound of 1 to
// 64 pieces, so that most chains are folded in groups or refused by the merge
// and applied one patch at a time instead. Input: one byte for the bound, one
// for where the chain is cut into patches, then the commands of every patch
// (each gets the magic put in front). PatchFile succeeds exactly when applying
// the patches one after the other succeeds, and then gives the same bytes;
// MergeDeltas succeeds only within the bound.
#include <dirent.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "delta/delta_file_reader.h"
#include "delta/patch_merger.h"
#include "fuzz/fuzz_support.h"
#include "fsutil/file_op.h"
#include "store/merge_deltas.h"
#include "store/patch_file.h"

namespace {

using fuzz_support::ReadFile;
using fuzz_support::WriteFile;

std::string Path(const std::string& name) { return fuzz_support::ScratchFolder("patch-chain-fuzz") + "/" + name; }

// The basis every input works on, written once; a folder for PatchFile.
const std::string& Basis() {
  static const std::string* basis = [] {
    auto* text = new std::string;
    for (int i = 0; i < 200; ++i) *text += static_cast<char>('A' + i % 23);
    WriteFile(Path("basis"), *text);
    if (FSMKDir(Path("tmp"), false) != 0) abort();
    return text;
  }();
  return *basis;
}

// Applies the patches in turn; true with the content in *out when all apply.
bool ApplyInTurn(const std::vector<std::string>& chain, std::string* out) {
  std::string current = Path("basis");
  for (size_t i = 0; i < chain.size(); ++i) {
    const std::string next = Path(i % 2 == 0 ? "turn_a" : "turn_b");
    delta::DeltaFileReader reader;
    reader.SetFiles(current, chain[i]);
    reader.AddCopyOutput(next);
    if (reader.Read() != 0) return false;
    current = next;
  }
  return ReadFile(current, out);
}

bool FolderEmpty(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) abort();
  bool empty = true;
  while (dirent* e = readdir(dir)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") empty = false;
  }
  closedir(dir);
  return empty;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return fuzz_support::CloseTargetStderr(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  (void)Basis();
  delta::SetDefaultMergePieceLimit(1 + data[0] % 64);
  // The commands are cut into patches at every occurrence of the cut byte
  // (at most 40 patches).
  const uint8_t cut = data[1];
  const std::string magic("\x72\x73\x02\x36", 4);
  std::vector<std::string> chain;
  std::string patch = magic;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == cut && chain.size() < 39) {
      chain.push_back(Path("p" + std::to_string(chain.size())));
      WriteFile(chain.back(), patch);
      patch = magic;
      continue;
    }
    patch += static_cast<char>(data[i]);
  }
  chain.push_back(Path("p" + std::to_string(chain.size())));
  WriteFile(chain.back(), patch);

  std::string in_turn;
  const bool turn_ok = ApplyInTurn(chain, &in_turn);

  FileOpStatus status;
  std::string result;
  const std::vector<std::string> newest_first(chain.rbegin(), chain.rend());
  const bool patched = PatchFile(&status, Path("basis"), newest_first, "", Path("tmp"), &result) == 0;
  if (patched != turn_ok) abort();
  if (patched) {
    std::string content;
    if (!ReadFile(result, &content) || content != in_turn) abort();
    if (FSRemove(result) != 0) abort();
  }
  if (!FolderEmpty(Path("tmp"))) abort();  // no scratch file stays behind

  std::string merged;
  delta::PatchMerger probe;  // what the bound allows
  for (const std::string& p : chain) probe.AddPatch(p);
  probe.SetOutput(Path("probe"));
  const int probe_rc = probe.mergeDeltas();
  if (MergeDeltas(&status, chain, "", Path("tmp"), &merged) == 0) {
    if (probe_rc != 0) abort();
    if (FSRemove(merged) != 0) abort();
  } else if (probe_rc == 0) {
    abort();
  }
  delta::SetDefaultMergePieceLimit(0);
  return 0;
}
