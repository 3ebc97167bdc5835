// Fuzzes patch decoding, the merge of two patches and their application to a
// small basis. Input: one byte of ring capacity, two bytes giving the length
// of the first patch, the first patch's commands, then the second's (both
// get the magic put in front). Whenever applying the two patches one after
// the other works, the merge must work and give the same bytes, and the
// reverse patch of the first must restore the basis.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "delta/delta_file_reader.h"
#include "delta/delta_format.h"
#include "delta/patch_merger.h"

namespace {

const std::string& Folder() {
  // Never destroyed, so the exit handler that removes it can still name it.
  static const std::string* folder = [] {
    char pattern[] = "/tmp/delta-decode-fuzz.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return new std::string(made);
  }();
  return *folder;
}

std::string Path(const char* name) { return Folder() + "/" + name; }

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
}

bool Read(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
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

// The library reports every failure on standard error; libFuzzer keeps its
// own output and the sanitizer reports on a copy of it when asked to close
// the target's standard error.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char close_stderr[] = "-close_fd_mask=2";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, close_stderr);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  const uint32_t capacity = data[0] % 20;  // 0 gives the default
  const size_t first = std::min<size_t>(size - 3, (size_t{data[1]} << 8) | data[2]);
  const std::string magic("\x72\x73\x02\x36", 4);
  const std::string p0 = magic + std::string(reinterpret_cast<const char*>(data) + 3, first);
  const std::string p1 = magic + std::string(reinterpret_cast<const char*>(data) + 3 + first, size - 3 - first);
  std::string basis;
  for (int i = 0; i < 300; ++i) basis += static_cast<char>('a' + i % 26);
  Write(Path("basis"), basis);
  Write(Path("p0"), p0);
  Write(Path("p1"), p1);

  DecodeAll(Path("p0"), capacity);
  DecodeAll(Path("p1"), capacity);

  std::string mid, seq, merged_out, back;
  const bool seq_ok = Apply(Path("basis"), Path("p0"), Path("mid"), Path("reverse")) == 0 &&
                      Apply(Path("mid"), Path("p1"), Path("seq")) == 0;
  if (Apply(Path("basis"), Path("p0"), Path("mid2"), Path("reverse")) == 0) {
    if (Apply(Path("mid2"), Path("reverse"), Path("back")) != 0) abort();
    if (!Read(Path("back"), &back) || back != basis) abort();
  }
  delta::PatchMerger merger;
  merger.AddPatch(Path("p0"));
  merger.AddPatch(Path("p1"));
  merger.SetOutput(Path("merged"));
  int merge_rc = merger.mergeDeltas();
  if (seq_ok) {
    if (merge_rc != 0) abort();
    if (Apply(Path("basis"), Path("merged"), Path("merged_out")) != 0) abort();
    if (!Read(Path("seq"), &seq) || !Read(Path("merged_out"), &merged_out) || seq != merged_out) abort();
  }
  return 0;
}
