/*
 * Shared test helpers: a temporary folder that TESSARINE_ROOT points to for the object's life, an
 * optional tmpfs mount, and small whole-file, random-byte and shell-command utilities. SandboxRoot
 * sets the variable in its constructor and restores or unsets it in its destructor, so
 * PlatformPath calls made in between resolve under the folder. Nested sandboxes each save the
 * outer value and put it back when destroyed in reverse order.
 */
#include "common/testing/sandbox.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace testing_util {
namespace {

std::string MakeTempDir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  // mkdtemp fills in the XXXXXX in place; without a folder no test can run, so the process aborts.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

}  // namespace

SandboxRoot::SandboxRoot() : m_root(MakeTempDir("tess-sandbox.")) {
  // A null getenv marks the variable as absent, so the destructor unsets it instead of setting it
  // to an empty value.
  if (const char* old = std::getenv("TESSARINE_ROOT")) {
    m_saved = old;
    m_had_saved = true;
  }
  setenv("TESSARINE_ROOT", m_root.c_str(), 1);
}

SandboxRoot::~SandboxRoot() {
  if (m_had_saved) {
    setenv("TESSARINE_ROOT", m_saved.c_str(), 1);
  } else {
    unsetenv("TESSARINE_ROOT");
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

std::string SandboxRoot::Path(std::string_view relative) const {
  std::string path = m_root;
  // Adds exactly one slash: "a/b" and "/a/b" both give root/a/b, and an empty relative gives
  // root/.
  if (relative.empty() || relative.front() != '/') path += '/';
  path.append(relative);
  return path;
}

ScopedTmpfs::ScopedTmpfs(size_t bytes) : m_path(MakeTempDir("tess-tmpfs.")) {
  // When not running as root, the folder exists but stays unmounted and mounted() reports false.
  if (geteuid() != 0) return;
  std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  m_mounted = mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH unmounts even while files inside are still open.
  if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked after the write, so a failed open and a short write both abort.
  if (!out) {
    std::fprintf(stderr, "cannot write test file %s\n", path.c_str());
    std::abort();
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  // Keeps the low byte of each 32-bit output; the same seed always gives the same bytes.
  for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
  return bytes;
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  int status = pclose(pipe);
  if (out) *out = std::move(text);
  // Death by a signal counts as -1, and *out is filled in that case too.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string SourcePath(std::string_view relative) {
  return std::string(TESSARINE_SOURCE_DIR) + "/" + std::string(relative);
}

}  // namespace testing_util
