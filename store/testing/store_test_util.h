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
