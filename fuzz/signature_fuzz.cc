// Fuzzes signature loading and the signature and delta writers. The input is
// first loaded as a signature file (and, when it loads, used for a delta of
// the input itself). Then it is split into parameters, a basis and a new
// content: the delta of the new content against the basis's signature must
// turn the basis into the new content, whatever the chunking.
#include <stdlib.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "delta/delta_file_reader.h"
#include "delta/delta_writer.h"
#include "delta/signature.h"
#include "delta/signature_writer.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::ReadFile;
using fuzz_support::WriteFile;

std::string Path(const char* name) { return fuzz_support::ScratchFolder("signature-fuzz") + "/" + name; }

// Streams `content` into `out` in chunks of `chunk` bytes, at most 8 of
// them (each write is an asynchronous round trip to the writer's thread;
// seven chunk edges already cross blocks in every way); false on any failure.
bool Feed(delta::ContentOutput* out, const std::string& content, size_t chunk) {
  chunk = std::max(chunk, (content.size() + 7) / 8);
  bool ok = out->Open() == 0;
  for (size_t at = 0; ok && at < content.size(); at += chunk) {
    size_t n = std::min(chunk, content.size() - at);
    ok = out->Write(reinterpret_cast<const uint8_t*>(content.data()) + at, n) == 0;
    ok = out->Flush() == 0 && ok;
  }
  return out->Finish() == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return fuzz_support::CloseTargetStderr(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 8192) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The raw input as a signature file.
  WriteFile(Path("raw.sig"), input);
  delta::Signature sig;
  if (delta::LoadSignature(&sig, Path("raw.sig")) == 0 && sig.block_length <= 4096) {
    delta::DeltaWriter writer(Path("raw.delta"), Path("raw.sig"));
    (void)Feed(&writer, input, 1 + input.size() / 3);
  }

  // Round trip: parameters, then basis and new content.
  const uint32_t block = 1 + data[0] % 32;
  const uint32_t strong = 1 + data[1] % 16;
  const size_t chunk = 1 + data[2] % 40;
  const size_t split = std::min<size_t>(size - 4, data[3] * 16u);
  const std::string basis = input.substr(4, split);
  const std::string fresh = input.substr(4 + split / 2);  // shares a part with the basis
  WriteFile(Path("basis"), basis);
  delta::SignatureWriter sig_writer(Path("sig"), block, strong);
  if (!Feed(&sig_writer, basis, chunk)) abort();
  delta::DeltaWriter delta_writer(Path("delta"), Path("sig"));
  if (!Feed(&delta_writer, fresh, chunk)) abort();
  delta::DeltaFileReader reader;
  reader.SetFiles(Path("basis"), Path("delta"));
  reader.AddCopyOutput(Path("out"));
  std::string out;
  if (reader.Read() != 0 || !ReadFile(Path("out"), &out) || out != fresh) abort();
  return 0;
}
