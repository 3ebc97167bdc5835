// DigestOutput: the MD4 digest of the whole content, as 32 lowercase hex digits.
#pragma once

#include <string>

#include "delta/checksum.h"
#include "delta/content_output.h"

namespace delta {

class DigestOutput : public ContentOutput {
 public:
  // `hex` (may be null, not owned) receives the digest when Finish succeeds.
  explicit DigestOutput(std::string* hex) : m_hex(hex) {}
  int Open() override;
  int Write(const uint8_t* data, size_t length) override;
  int Flush() override { return 0; }
  int Finish() override;
  // The digest of a partial content is never handed out.
  void Abandon() override {}
  const uint8_t* digest() const { return m_digest; }

 private:
  Md4 m_md4;
  uint8_t m_digest[16] = {};
  std::string* m_hex;
};

}  // namespace delta
