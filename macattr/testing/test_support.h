// Helpers shared by the Mac-metadata tests: capturing what the logger writes,
// byte builders for hand-written golden files, and the test data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"

namespace macattr_test {

// Sends every message of the Mac-metadata components, debug included, to a
// file in the sandbox while the object lives.
class LogCapture {
 public:
  // `level` is the highest level kept: debug by default, kError to keep
  // long loops quiet.
  explicit LogCapture(const testing_util::SandboxRoot& root, int level = Logger::kDebug)
      : m_path(root.Path("capture.log")) {
    Logger::log_level.clear();
    EXPECT_EQ(0, Logger::Initialize(Logger::kFile, m_path, "", 2));
    Logger::log_level["adouble_debug"] = level;
    Logger::log_level["worker_debug"] = level;
    Logger::log_level["store_file_util_debug"] = level;
  }
  ~LogCapture() {
    Logger::log_level.clear();
    (void)Logger::Initialize(Logger::kStderr, "", "", 50);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return testing_util::Exists(m_path) ? testing_util::ReadFile(m_path) : ""; }
  // Forgets what was logged so far.
  void Clear() const { testing_util::WriteFile(m_path, ""); }

 private:
  std::string m_path;
};

inline std::string Be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string Zeros(size_t n) { return std::string(n, '\0'); }

// The folder holding the captured AppleDouble files.
inline std::string TestDataDir() {
  return testing_util::SourcePath("macattr/testdata");
}

// Lower-case hex of `bytes`.
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace macattr_test
