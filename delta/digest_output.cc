// DigestOutput over the shared MD4 context.
#include "delta/digest_output.h"

#include "delta/delta_format.h"

namespace delta {

int DigestOutput::Open() { return m_md4.Init() ? kOk : kInvalid; }

int DigestOutput::Write(const uint8_t* data, size_t length) {
  return m_md4.Update(data, length) ? kOk : kInvalid;
}

// The hex text is produced only after Final succeeds, and only when m_hex is non-null; m_digest
// holds the raw bytes either way.
int DigestOutput::Finish() {
  if (!m_md4.Final(m_digest)) return kInvalid;
  if (m_hex != nullptr) *m_hex = HexDigest(m_digest);
  return kOk;
}

}  // namespace delta
