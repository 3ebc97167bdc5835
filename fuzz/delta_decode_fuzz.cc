// Fuzzes patch decoding, the merge of two patches and their application to a
// small basis. Input: one byte of ring capacity, two bytes giving the length
// of the first patch, the first patch's commands, then the second's (both
// get the magic put in front). The merged patch works exactly when applying
// the two patches one after the other works, and then gives the same bytes;
// the reverse patch of the first restores the basis whenever it applies.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "delta/delta_file_reader.h"
#include "delta/delta_format.h"
#include "delta/patch_merger.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::ReadFile;
using fuzz_support::WriteFile;

std::string Path(const char* name) { return fuzz_support::ScratchFolder("delta-decode-fuzz") + "/" + name; }

// The basis every input works on, written once.
const std::string& Basis() {
  static const std::string* basis = [] {
    auto* text = new std::string;
    for (int i = 0; i < 300; ++i) *text += static_cast<char>('a' + i % 26);
    WriteFile(Path("basis"), *text);
    return text;
  }();
  return *basis;
}

// Decodes every command through a stream of the given capacity.
void DecodeAll(const std::string& path, uint32_t capacity) {
  delta::XioFile file;
  if (file.fd_open_read(path.c_str()) != 0) abort();
  delta::XioStream stream;
  (void)stream.attach(&file, capacity);
  if (delta::ReadPatchMagic(&stream, false) != 0) return;
  uint64_t position = 0;
  std::string data;
  for (;;) {
    delta::DeltaCommand c;
    int rc = delta::DecodeCommand(&stream, &position, &c);
    if (rc != delta::kDecoded) return;
    if (c.is_literal) {
      if (c.length > 1 << 16) return;
      data.resize(c.length);
      if (stream.fd_bio_read(data.data(), data.size()) != 0) return;
      position += c.length;
    }
  }
}

int Apply(const std::string& basis, const std::string& patch, const std::string& out,
          const std::string& reverse = "") {
  delta::DeltaFileReader reader;
  reader.SetFiles(basis, patch);
  reader.AddCopyOutput(out);
  if (!reverse.empty()) reader.SetReversePatch(reverse);
  return reader.Read();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return fuzz_support::CloseTargetStderr(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  const std::string& basis = Basis();
  const uint32_t capacity = data[0] % 20;  // 0 gives the default
  const size_t first = std::min<size_t>(size - 3, (size_t{data[1]} << 8) | data[2]);
  const std::string magic("\x72\x73\x02\x36", 4);
  const std::string p0 = magic + std::string(reinterpret_cast<const char*>(data) + 3, first);
  const std::string p1 = magic + std::string(reinterpret_cast<const char*>(data) + 3 + first, size - 3 - first);
  WriteFile(Path("p0"), p0);
  WriteFile(Path("p1"), p1);

  DecodeAll(Path("p0"), capacity);
  DecodeAll(Path("p1"), capacity);

  std::string back, seq, merged_out;
  bool seq_ok = Apply(Path("basis"), Path("p0"), Path("mid"), Path("reverse")) == 0;
  if (seq_ok) {
    if (Apply(Path("mid"), Path("reverse"), Path("back")) != 0) abort();
    if (!ReadFile(Path("back"), &back) || back != basis) abort();
    seq_ok = Apply(Path("mid"), Path("p1"), Path("seq")) == 0;
  }
  delta::PatchMerger merger;
  merger.AddPatch(Path("p0"));
  merger.AddPatch(Path("p1"));
  merger.SetOutput(Path("merged"));
  merger.SetBasisSize(basis.size());
  const bool merged_ok = merger.mergeDeltas() == 0 && Apply(Path("basis"), Path("merged"), Path("merged_out")) == 0;
  if (merged_ok != seq_ok) abort();
  if (seq_ok) {
    if (!ReadFile(Path("seq"), &seq) || !ReadFile(Path("merged_out"), &merged_out) || seq != merged_out) abort();
  }
  return 0;
}
