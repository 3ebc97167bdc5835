// cat::EncryptIO: a BufferedIO that deciphers what it reads and enciphers
// what it writes, in the stored-file container format: AES-256-CBC with
// PKCS#7 padding, nothing but ciphertext in the file.
#pragma once

#include <string>
#include <vector>

#include "cat/buffered_io.h"
#include "cat/container_cipher.h"

namespace cat {

class EncryptIO : public BufferedIO {
 public:
  static constexpr size_t kPlainBufferSize = 1048576;

  EncryptIO() = default;
  ~EncryptIO() override;

  // Prepares one container in each direction, as ContainerCipher::Start
  // does. Replaces earlier contexts. 0, or -1 when the cipher cannot be set
  // up. The key is never logged or kept beyond the contexts.
  [[nodiscard]] int SetKey(const std::string& key, const std::string& iv);

  // Ciphertext buffers of 512 KiB and a 1 MiB plain buffer.
  int Attach(const IOBase* endpoint) override;
  void Close() override;
  // Deciphered bytes; fewer than asked at the end of the container or with
  // error() set (kIOFailed also when the last block's padding is invalid,
  // i.e. wrong key or damaged or truncated container). -1 without endpoint
  // or key.
  ssize_t Read(void* buffer, size_t length) override;
  // Plain bytes consumed; -1 without endpoint or key.
  ssize_t Write(const void* buffer, size_t length) override;
  // Writes the final padded block after the last Write: 0 or -1.
  [[nodiscard]] int FinishEncryption();

 private:
  // Deciphers the read ring into the plain buffer: bytes produced, or -1
  // when the cipher failed.
  ssize_t DecipherRing();
  // Ends deciphering: the last block without its padding. 0 or -1.
  int FinishDecryption();
  size_t TakePlain(char* buffer, size_t length);

  std::vector<unsigned char> m_plain;
  size_t m_plain_pos = 0;
  size_t m_plain_count = 0;
  ContainerCipher m_encrypt;
  ContainerCipher m_decrypt;
};

}  // namespace cat
