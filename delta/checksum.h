// Block checksums of signatures and deltas: the rolling weak sum (rsync's,
// character offset 31) and the MD4 strong sum through OpenSSL.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace delta {

inline constexpr uint32_t kCharOffset = 31;

// The two running sums of a window. Only their low 16 bits reach the weak
// sum, so they wrap in 32 bits.
struct RollingSum {
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  uint32_t length = 0;

  // Sums of `n` bytes from scratch.
  static RollingSum Of(const uint8_t* p, size_t n);
  // (s2 mod 65536) << 16 | (s1 mod 65536).
  uint32_t Weak() const { return (s2 << 16) | (s1 & 0xFFFF); }
  // Removes the first byte `x` of the window.
  void RollOut(uint8_t x) {
    s1 -= x + kCharOffset;
    s2 -= length * (x + kCharOffset);
    --length;
  }
  // Appends the byte `y` to the window.
  void RollIn(uint8_t y) {
    s1 += y + kCharOffset;
    s2 += s1;
    ++length;
  }
  // Appends `n` bytes at once; the result equals Of() over the longer window.
  void Extend(const uint8_t* p, size_t n);
};

// The weak sum of a block.
inline uint32_t WeakSum(const uint8_t* p, size_t n) { return RollingSum::Of(p, n).Weak(); }

// Makes MD4 available (OpenSSL 3 keeps it in the legacy provider). Returns
// the digest, or null when it cannot be had. Safe to call from any thread.
const EVP_MD* Md4Digest();

// An MD4 context; one per thread. Digest() returns 16 bytes.
class Md4 {
 public:
  Md4();
  ~Md4();
  Md4(const Md4&) = delete;
  Md4& operator=(const Md4&) = delete;

  bool ok() const { return m_ctx != nullptr && m_md != nullptr; }
  // One-shot digest of `n` bytes into out[16]. false on an OpenSSL failure.
  [[nodiscard]] bool Digest(const void* p, size_t n, uint8_t out[16]);
  // Incremental use.
  [[nodiscard]] bool Init();
  [[nodiscard]] bool Update(const void* p, size_t n);
  [[nodiscard]] bool Final(uint8_t out[16]);

 private:
  EVP_MD_CTX* m_ctx = nullptr;
  const EVP_MD* m_md = nullptr;
};

// 32 lowercase hexadecimal characters, high nibble first.
std::string HexDigest(const uint8_t digest[16]);

}  // namespace delta
