// Test helpers of the stored-file pipeline: a captured package log and
// containers made with the openssl command as the peer.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"

namespace store_test {

// A 64-byte share key; the cipher uses its first 32 bytes.
inline const std::string& ShareKey() {
  static const std::string key = testing_util::RandomBytes(64, 4242);
  return key;
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs `openssl enc` from `in` to `out` with `key` cut or zero-extended to
// 32 bytes and the vector "73094615" plus eight zero bytes; its status.
inline int OpensslEnc(bool encrypt, const std::string& key, const std::string& in, const std::string& out) {
  std::string k = key.substr(0, 32);
  k.resize(32, '\0');
  const std::string iv = std::string("73094615") + std::string(8, '\0');
  return testing_util::RunCommand(std::string("openssl enc ") + (encrypt ? "-e" : "-d") + " -aes-256-cbc -K " +
                                  Hex(k) + " -iv " + Hex(iv) + " -in '" + in + "' -out '" + out + "' 2>/dev/null");
}

// How MakeVersionChain makes each version from the one before: `cut` bytes
// at `step` * (v + 1) replaced by `insert` new ones, `tail` new bytes
// appended and `head_cut` bytes taken from the front.
struct ChainShape {
  size_t size = 0;  // of the first version
  int versions = 0;
  size_t step = 0, cut = 0, insert = 0, tail = 0, head_cut = 0;
};

// Writes the versions "v0", "v1", ... below `root` and the rdiff patches
// "p0", ... between them (p0: v0 -> v1), and stores the basis (v0) and the
// patches as "basis", "P0", ... plain in "plain/" and as containers in
// "enc/", folders it creates with "tmp/". Returns the versions' contents.
inline std::vector<std::string> MakeVersionChain(const testing_util::SandboxRoot& root, const ChainShape& shape) {
  for (const char* folder : {"plain", "enc", "tmp"}) {
    EXPECT_EQ(0, testing_util::RunCommand("mkdir -p " + root.Path(folder)));
  }
  auto store = [&](const std::string& name, const std::string& plain) {
    EXPECT_EQ(0, testing_util::RunCommand("cp " + plain + " " + root.Path("plain/" + name)));
    EXPECT_EQ(0, OpensslEnc(true, ShareKey(), plain, root.Path("enc/" + name)));
  };
  std::vector<std::string> versions;
  std::string content = testing_util::RandomBytes(shape.size, 1);
  for (int v = 0; v < shape.versions; ++v) {
    versions.push_back(content);
    testing_util::WriteFile(root.Path("v" + std::to_string(v)), content);
    content.replace(shape.step * (v + 1), shape.cut, testing_util::RandomBytes(shape.insert, 10 + v));
    content += testing_util::RandomBytes(shape.tail, 20 + v);
    content.erase(0, shape.head_cut);
  }
  store("basis", root.Path("v0"));
  for (int p = 0; p + 1 < shape.versions; ++p) {
    const std::string n = std::to_string(p);
    EXPECT_EQ(0, testing_util::RunCommand("rdiff signature " + root.Path("v" + n) + " " + root.Path("sig" + n)));
    EXPECT_EQ(0, testing_util::RunCommand("rdiff delta " + root.Path("sig" + n) + " " +
                                          root.Path("v" + std::to_string(p + 1)) + " " + root.Path("p" + n)));
    store("P" + n, root.Path("p" + n));
  }
  return versions;
}

// Names in `folder` (not "." and ".."), sorted.
inline std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sends the package log, debug lines of "store_file_util_debug" included,
// to `log_path` while it lives.
class CapturedLog {
 public:
  CapturedLog(const std::string& log_path, const std::string& level_path) : m_path(log_path) {
    testing_util::WriteFile(level_path, "store_file_util_debug = 7\n");
    Logger::Initialize(Logger::kFile, log_path, level_path, 3);
  }
  ~CapturedLog() {
    Logger::log_level.clear();
    Logger::Initialize(Logger::kStderr, "", "", 50);
  }
  std::string Text() const { return testing_util::ReadFile(m_path); }
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

 private:
  std::string m_path;
};

}  // namespace store_test
