// Fuzzes signature loading and the signature and delta writers. The input is
// first loaded as a signature file (and, when it loads, used for a delta of
// the input itself). Then it is split into parameters, a basis and a new
// content, and the delta of the new content against the basis's signature is
// applied to the basis, whatever the chunking. Every delta must keep the
// writer's promise: its literals are the content's own bytes, and each block
// it copies has the signature entry (weak sum and strong-sum prefix) of the
// content it stands for. Applying it gives exactly those literals and basis
// blocks; that is the new content itself unless two blocks share an entry,
// which short strong sums make easy to find (rdiff then copies the same
// wrong block), so it is not asked for.
#include <stdlib.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "delta/checksum.h"
#include "delta/delta_file_reader.h"
#include "delta/delta_format.h"
#include "delta/delta_writer.h"
#include "delta/signature.h"
#include "delta/signature_writer.h"
#include "delta/xio_file.h"
#include "delta/xio_stream.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::ReadFile;
using fuzz_support::WriteFile;

std::string Path(const char* name) { return fuzz_support::ScratchFolder("signature-fuzz") + "/" + name; }

// Streams `content` into `out` in chunks of `chunk` bytes, at most 4 of
// them (each write is an asynchronous round trip to the writer's thread;
// three chunk edges already cut blocks in every way, and chunks shorter than
// a block still come with contents under 128 bytes); false on any failure.
bool Feed(delta::ContentOutput* out, const std::string& content, size_t chunk) {
  chunk = std::max(chunk, (content.size() + 3) / 4);
  bool ok = out->Open() == 0;
  for (size_t at = 0; ok && at < content.size(); at += chunk) {
    size_t n = std::min(chunk, content.size() - at);
    ok = out->Write(reinterpret_cast<const uint8_t*>(content.data()) + at, n) == 0;
    ok = out->Flush() == 0 && ok;
  }
  return out->Finish() == 0 && ok;
}

// Checks the delta at `delta_path` of `content`, made with blocks of `block`
// bytes, against the signature (see the top; `signature` gives it, and is
// called only for a copied block that differs from the content) and returns
// what applying it to `basis` must give; `*past_end` tells whether a copy
// reaches past the basis, when applying must fail instead. Aborts when the
// delta breaks the promise.
std::string CheckDelta(uint64_t block, const std::function<const delta::Signature&()>& signature,
                       const std::string& delta_path, const std::string& content, const std::string& basis,
                       bool* past_end) {
  delta::XioFile file;
  if (file.fd_open_read(delta_path.c_str()) != 0) abort();
  delta::XioStream stream;
  (void)stream.attach(&file, delta::kXioBufferSize);
  if (delta::ReadPatchMagic(&stream, false) != 0) abort();
  std::string applied;
  uint64_t at = 0;  // in `content`
  uint64_t position = 0;
  *past_end = false;
  delta::Md4 md4;
  for (;;) {
    delta::DeltaCommand c;
    const int rc = delta::DecodeCommand(&stream, &position, &c);
    if (rc == delta::kOk) break;
    if (rc != delta::kDecoded || c.length > content.size() - at) abort();
    if (c.is_literal) {
      std::string bytes(c.length, '\0');
      if (stream.fd_bio_read(bytes.data(), bytes.size()) != 0 || content.compare(at, c.length, bytes) != 0) abort();
      position += c.length;
      applied += bytes;
    } else {
      if (c.length == 0 || c.offset % block != 0 || c.length % block != 0) abort();
      for (uint64_t k = 0; k < c.length / block; ++k) {
        const uint64_t entry = c.offset / block + k;
        const auto* window = reinterpret_cast<const uint8_t*>(content.data()) + at + k * block;
        if ((entry + 1) * block <= basis.size() && std::memcmp(basis.data() + entry * block, window, block) == 0) {
          continue;  // the very bytes: nothing to excuse
        }
        const delta::Signature& sig = signature();
        if (entry >= sig.entry_count) abort();
        uint8_t strong[16];
        if (!md4.Digest(window, block, strong)) abort();
        if (delta::WeakSum(window, block) != sig.Weak(static_cast<uint32_t>(entry)) ||
            std::memcmp(strong, sig.Strong(static_cast<uint32_t>(entry)), sig.strong_length) != 0) {
          abort();
        }
      }
      if (c.offset + c.length > basis.size()) *past_end = true;
      if (c.offset < basis.size()) applied += basis.substr(c.offset, c.length);
    }
    at += c.length;
  }
  if (at != content.size()) abort();
  return applied;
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
    bool past_end;
    if (Feed(&writer, input, 1 + input.size() / 3)) {
      (void)CheckDelta(sig.block_length, [&]() -> const delta::Signature& { return sig; }, Path("raw.delta"), input,
                       "", &past_end);
    }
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
  delta::Signature basis_sig;
  bool loaded = false;
  const auto load = [&]() -> const delta::Signature& {
    if (!loaded && delta::LoadSignature(&basis_sig, Path("sig")) != 0) abort();
    loaded = true;
    return basis_sig;
  };
  bool past_end;
  const std::string expected = CheckDelta(block, load, Path("delta"), fresh, basis, &past_end);
  delta::DeltaFileReader reader;
  reader.SetFiles(Path("basis"), Path("delta"));
  reader.AddCopyOutput(Path("out"));
  std::string out;
  if (past_end) {
    if (reader.Read() == 0) abort();
  } else if (reader.Read() != 0 || !ReadFile(Path("out"), &out) || out != expected) {
    abort();
  }
  return 0;
}
