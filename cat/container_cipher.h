// cat::ContainerCipher: one direction of the stored-file container format,
// AES-256-CBC with PKCS#7 padding and nothing but ciphertext in the file.
// The IO objects and the file-to-file copy of stored files share it.
#pragma once

#include <openssl/evp.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace cat {

// The initialisation-vector text every container uses.
inline constexpr char kContainerIV[] = "73094615";

class ContainerCipher {
 public:
  static constexpr size_t kBlockSize = 16;

  // Prepares one container: enciphering when `encrypt`, else deciphering.
  // The key's bytes (the vector's likewise) are zero-extended to 64 bytes;
  // AES-256 uses the first 32 of the key and the first 16 of the vector.
  // Replaces an earlier container. 0, or -1 when the cipher cannot be set
  // up. The key is never logged or kept beyond the context.
  [[nodiscard]] int Start(const std::string& key, const std::string& iv, bool encrypt);
  // A container is under way: started and not finished or failed.
  bool is_started() const { return m_ctx != nullptr; }

  // Transforms `length` bytes of `in` into `out`, which has room for
  // length + kBlockSize bytes. The bytes put into `out` (a block may be
  // held back until the next call), or -1 when the cipher failed; the
  // container is then over.
  [[nodiscard]] ssize_t Update(const unsigned char* in, size_t length, unsigned char* out);
  // Ends the container into `out`, which has room for kBlockSize bytes:
  // enciphering writes the padded last block, deciphering checks and drops
  // the padding. The bytes put into `out`, or -1 when the padding is invalid
  // (a wrong key, a damaged or truncated container) or the cipher failed.
  // The container is over either way.
  [[nodiscard]] ssize_t Finish(unsigned char* out);
  // Drops the container under way, if any, and its key schedule.
  void Reset() { m_ctx.reset(); }

 private:
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
  };

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> m_ctx;
};

}  // namespace cat
