/*
 * Wraps an OpenSSL EVP AES-256-CBC context for one container direction. Start builds a new context
 * from wiped, zero-extended copies of the key and vector. Update streams bytes through it, and
 * Finish ends it. Finish and any failure drop the context, which is what is_started reports.
 */
#include "cat/container_cipher.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace cat {
namespace {

// Large enough for the 32 key bytes and 16 vector bytes the cipher reads. Longer material is cut
// at 64 bytes, and shorter material is zero-padded.
constexpr size_t kKeyBufferSize = 64;

// Material zero-extended into a 64-byte buffer that wipes itself.
class ZeroExtended {
 public:
  explicit ZeroExtended(const std::string& text) {
    std::memcpy(m_bytes, text.data(), std::min(text.size(), kKeyBufferSize));
  }
  // Wipes the copied key material when Start returns, so it lasts no longer than the context
  // setup.
  ~ZeroExtended() { OPENSSL_cleanse(m_bytes, sizeof m_bytes); }
  ZeroExtended(const ZeroExtended&) = delete;
  ZeroExtended& operator=(const ZeroExtended&) = delete;
  const unsigned char* data() const { return m_bytes; }

 private:
  unsigned char m_bytes[kKeyBufferSize] = {};
};

}  // namespace

int ContainerCipher::Start(const std::string& key, const std::string& iv, bool encrypt) {
  // The old container is dropped first, so a failed Start leaves none started.
  m_ctx.reset();
  const ZeroExtended k(key);
  const ZeroExtended v(iv);
  decltype(m_ctx) ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr) return -1;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.data(), v.data(), encrypt ? 1 : 0) != 1) return -1;
  static_assert(kBlockSize == 16, "AES blocks");
  m_ctx = std::move(ctx);
  return 0;
}

ssize_t ContainerCipher::Update(const unsigned char* in, size_t length, unsigned char* out) {
  // EVP takes int lengths and may write length + kBlockSize bytes, so both must stay within
  // INT_MAX.
  if (m_ctx == nullptr || length > static_cast<size_t>(INT_MAX - kBlockSize)) {
    m_ctx.reset();
    return -1;
  }
  int out_len = 0;
  if (EVP_CipherUpdate(m_ctx.get(), out, &out_len, in, static_cast<int>(length)) != 1) {
    m_ctx.reset();
    return -1;
  }
  return out_len;
}

ssize_t ContainerCipher::Finish(unsigned char* out) {
  if (m_ctx == nullptr) return -1;
  int out_len = 0;
  const int rc = EVP_CipherFinal_ex(m_ctx.get(), out, &out_len);
  // The context is dropped whether or not the padding check passed.
  m_ctx.reset();
  return rc == 1 ? out_len : -1;
}

}  // namespace cat
