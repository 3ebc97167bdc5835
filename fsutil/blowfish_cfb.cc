/*
 * Runs Blowfish in 64-bit cipher feedback mode through OpenSSL's EVP interface, fetching the
 * cipher by name on each call once EnsureLegacyProvider has succeeded. The context is initialised
 * twice: first with the cipher alone so the key length can be set, then with the key and IV. CFB
 * works as a stream, so the output has the input's length. The output string is replaced only on
 * success.
 */
#include "fsutil/blowfish_cfb.h"

#include <openssl/evp.h>

#include <memory>

#include "fsutil/crypto_provider.h"
#include "fsutil/logger.h"

namespace {

constexpr char kComponent[] = "utility_debug";
constexpr size_t kMaxKeyLength = 56;

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

int BlowfishCfb64(std::string_view key, const BlowfishIv& iv, std::string_view input, bool encrypt,
                  std::string* output) {
  // This is checked before anything touches OpenSSL, so a bad key fails without loading providers.
  if (key.empty() || key.size() > kMaxKeyLength) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): Blowfish key of %zu bytes\n", key.size());
    return -1;
  }
  if (EnsureLegacyProvider() != 0) return -1;
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "BF-CFB", nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const int enc = encrypt ? 1 : 0;
  // The update and final steps write straight into this buffer, which is sized to the input
  // because CFB adds no padding.
  std::string out(input.size(), '\0');
  unsigned char* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  int tail = 0;
  // Blowfish takes keys of any length, so the length is set before the key.
  const bool ok = cipher && ctx && EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, enc, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) == 1 &&
                  EVP_CipherInit_ex2(ctx.get(), nullptr, Bytes(key), iv.data(), enc, nullptr) == 1 &&
                  EVP_CipherUpdate(ctx.get(), dst, &n, Bytes(input), static_cast<int>(input.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), dst + n, &tail) == 1 &&
                  static_cast<size_t>(n + tail) == input.size();
  // Any failed step, a missing cipher or context included, lands here; `*output` keeps its old
  // value, as the rejection test checks.
  if (!ok) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): Blowfish CFB-64 failed\n");
    return -1;
  }
  *output = std::move(out);
  return 0;
}
