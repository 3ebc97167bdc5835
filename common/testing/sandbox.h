// Test helpers shared by every folder's tests: a private sandbox root that
// re-roots the package's fixed paths, a tmpfs of a chosen size, and small
// file and command utilities.
#pragma once

#include <string>
#include <string_view>

namespace testing_util {

// A fresh folder under /tmp that TESSARINE_ROOT points to while the object
// lives; the previous value is restored and the folder removed afterwards.
class SandboxRoot {
 public:
  SandboxRoot();
  ~SandboxRoot();
  SandboxRoot(const SandboxRoot&) = delete;
  SandboxRoot& operator=(const SandboxRoot&) = delete;

  const std::string& root() const { return m_root; }
  // `relative` below the root ("a/b" or "/a/b"); parents are not created.
  std::string Path(std::string_view relative) const;

 private:
  std::string m_root;
  std::string m_saved;
  bool m_had_saved = false;
};

// A tmpfs of `bytes` mounted on a fresh folder, when the process may mount
// (root). `mounted()` is false otherwise; callers skip with a message.
class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(size_t bytes);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return m_mounted; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  bool m_mounted = false;
};

// Whole-file helpers; they abort the test process on failure to set up.
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t n, unsigned seed);

// Runs `command` through /bin/sh; returns its exit status (or -1) and puts
// its standard output into `*out` when given.
int RunCommand(const std::string& command, std::string* out = nullptr);

// The path of `relative` (for example "macattr/testdata/x") in the source tree.
std::string SourcePath(std::string_view relative);

}  // namespace testing_util
