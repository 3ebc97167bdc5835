// Helpers for the delta library's tests: hand-built patch bytes, rdiff as
// the reference implementation, and small file utilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "delta/delta_format.h"

namespace delta_test {

inline std::string Be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

inline std::string Encoded(const delta::EncodedCommand& c) {
  return std::string(reinterpret_cast<const char*>(c.bytes), c.size);
}

// Builds a patch from commands with the library's encoders.
class PatchBuilder {
 public:
  PatchBuilder() : m_bytes(Be32(delta::kDeltaMagic)) {}
  PatchBuilder& Literal(const std::string& data) {
    m_bytes += Encoded(delta::EncodeLiteralHeader(data.size())) + data;
    return *this;
  }
  PatchBuilder& Copy(uint64_t offset, uint64_t length) {
    m_bytes += Encoded(delta::EncodeCopy(offset, length));
    return *this;
  }
  PatchBuilder& Raw(const std::string& bytes) {
    m_bytes += bytes;
    return *this;
  }
  std::string End() const { return m_bytes + std::string(1, '\0'); }
  std::string WithoutEnd() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// Runs a shell command; true when it exits 0.
inline bool Sh(const std::string& command) { return testing_util::RunCommand(command) == 0; }

inline std::string Q(const std::string& path) { return "'" + path + "'"; }

inline std::string RdiffSignature(const std::string& basis, const std::string& sig, uint32_t block,
                                  uint32_t strong) {
  return "rdiff -f signature -b " + std::to_string(block) + " -S " + std::to_string(strong) +
         " -H md4 -R rollsum " + Q(basis) + " " + Q(sig) + " 2>/dev/null";
}

// Content with repeats and moved blocks: pieces of `base` shuffled, some
// repeated, some replaced, some bytes inserted.
inline std::string Rearranged(const std::string& base, unsigned seed) {
  std::string out;
  size_t n = base.size();
  if (n == 0) return testing_util::RandomBytes(100, seed);
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int i = 0; i < 12; ++i) {
    size_t from = next() % n;
    size_t len = std::min<size_t>(n - from, next() % (n / 4 + 1) + 1);
    out += base.substr(from, len);
    if (next() % 3 == 0) out += testing_util::RandomBytes(next() % 300, next());
  }
  return out;
}

}  // namespace delta_test
