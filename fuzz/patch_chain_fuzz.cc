// Fuzzes PatchFile over chains of up to 40 patches with a piece bound of 1 to
// 64 pieces, so that most chains are folded in groups or refused by the merge
// and applied one patch at a time instead. Input: one byte for the bound, one
// for where the chain is cut into patches, then the commands of every patch
// (each gets the magic put in front). PatchFile succeeds exactly when applying
// the patches one after the other succeeds, and then gives the same bytes;
// MergeDeltas succeeds only within the bound. Applying one after the other is
// worked out here in memory, straight from the format (so the library's own
// one-at-a-time path, which PatchFile falls back to, is checked against it);
// chains whose content would pass 256 KiB are skipped, as each patch can
// double it (pieces past 64 KiB, which copy outputs write asynchronously,
// stay within reach).
#include <dirent.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

constexpr size_t kMaxContent = size_t{256} << 10;

enum class Applied { kOk, kFails, kTooLarge };

// Applies one patch (magic included) to `in` as the delta format defines it:
// commands up to the end command; a literal brings its bytes, a copy a range
// of `in` (an empty one from anywhere); a truncated patch, a reserved command
// byte or a copy past the end of `in` fails.
Applied ApplyPatch(const std::string& patch, const std::string& in, std::string* out) {
  static constexpr unsigned kWidths[4] = {1, 2, 4, 8};
  size_t at = 4;
  const auto parameter = [&](unsigned width, uint64_t* value) {
    if (patch.size() - at < width) return false;
    *value = 0;
    for (unsigned i = 0; i < width; ++i) *value = (*value << 8) | static_cast<uint8_t>(patch[at++]);
    return true;
  };
  out->clear();
  for (;;) {
    if (at >= patch.size()) return Applied::kFails;
    const uint8_t command = static_cast<uint8_t>(patch[at++]);
    if (command == 0) return Applied::kOk;
    if (command <= 0x44) {
      uint64_t length = command;
      if (command > 0x40 && !parameter(kWidths[command - 0x41], &length)) return Applied::kFails;
      if (length > patch.size() - at) return Applied::kFails;
      if (length > kMaxContent - out->size()) return Applied::kTooLarge;
      out->append(patch, at, static_cast<size_t>(length));
      at += static_cast<size_t>(length);
    } else if (command <= 0x54) {
      uint64_t offset, length;
      if (!parameter(kWidths[(command - 0x45) / 4], &offset) || !parameter(kWidths[(command - 0x45) % 4], &length)) {
        return Applied::kFails;
      }
      if (length == 0) continue;
      if (offset >= in.size() || length > in.size() - offset) return Applied::kFails;
      if (length > kMaxContent - out->size()) return Applied::kTooLarge;
      out->append(in, static_cast<size_t>(offset), static_cast<size_t>(length));
    } else {
      return Applied::kFails;
    }
  }
}

// Applies the patches in turn; kOk with the content in *out when all apply.
Applied ApplyInTurn(const std::vector<std::string>& patches, std::string* out) {
  *out = Basis();
  std::string next;
  for (const std::string& patch : patches) {
    if (Applied a = ApplyPatch(patch, *out, &next); a != Applied::kOk) return a;
    out->swap(next);
  }
  return Applied::kOk;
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
  // The commands are cut into patches at every occurrence of the cut byte
  // (at most 40 patches).
  const uint8_t cut = data[1];
  const std::string magic("\x72\x73\x02\x36", 4);
  std::vector<std::string> patches(1, magic);
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == cut && patches.size() < 40) {
      patches.push_back(magic);
      continue;
    }
    patches.back() += static_cast<char>(data[i]);
  }
  std::string in_turn;
  const Applied applied = ApplyInTurn(patches, &in_turn);
  if (applied == Applied::kTooLarge) return 0;
  const bool turn_ok = applied == Applied::kOk;
  delta::SetDefaultMergePieceLimit(1 + data[0] % 64);
  std::vector<std::string> chain;
  for (const std::string& patch : patches) {
    chain.push_back(Path("p" + std::to_string(chain.size())));
    WriteFile(chain.back(), patch);
  }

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
