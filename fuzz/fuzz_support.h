// Pieces the file-based fuzz targets share: a scratch folder in memory
// removed at exit, whole-file reads and writes that abort on a harness
// failure, and the start-up flag that keeps the library's error lines out of
// libFuzzer's output.
#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz_support {

// Where scratch folders go: /dev/shm when it is a tmpfs we may write, so
// that the files of every input stay in memory; else /tmp.
inline std::string ScratchBase() {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK | X_OK) == 0) {
    return "/dev/shm";
  }
  return "/tmp";
}

// The program's scratch folder "<base>/<name>.XXXXXX" (mode 0700), made on
// the first call and removed when the program exits; later calls return the
// same folder.
inline const std::string& ScratchFolder(const char* name) {
  // Never destroyed, so the exit handler that removes it can still name it.
  static const std::string* folder = [name] {
    std::string pattern = ScratchBase() + "/" + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return new std::string(pattern);
  }();
  return *folder;
}

// Replaces the file at `path` with `bytes`; aborts when that fails. Plain
// descriptor calls: a stdio stream would allocate its buffer every time.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// Reads the whole file at `path` into `*out`; false when it cannot be opened.
inline bool ReadFile(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(fd);
  if (n < 0) abort();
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
