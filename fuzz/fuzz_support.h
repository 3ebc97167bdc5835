// Pieces the file-based fuzz targets share: a scratch folder removed at exit,
// whole-file reads and writes that abort on a harness failure, and the
// start-up flag that keeps the library's error lines out of libFuzzer's output.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz_support {

// The program's scratch folder "/tmp/<name>.XXXXXX", made on the first call
// and removed when the program exits; later calls return the same folder.
inline const std::string& ScratchFolder(const char* name) {
  // Never destroyed, so the exit handler that removes it can still name it.
  static const std::string* folder = [name] {
    std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return new std::string(pattern);
  }();
  return *folder;
}

// Replaces the file at `path` with `bytes`; aborts when that fails.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
}

// Reads the whole file at `path` into `*out`; false when it cannot be opened.
inline bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

// For LLVMFuzzerInitialize. The library reports every failure on standard
// error; libFuzzer keeps its own output and the sanitizer reports on a copy
// of it when asked to close the target's standard error, which this adds to
// the program's arguments. Returns 0.
inline int CloseTargetStderr(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char close_stderr[] = "-close_fd_mask=2";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, close_stderr);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

}  // namespace fuzz_support
