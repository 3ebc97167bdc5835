/*
 * Small string conversions: the host name as a ustring, ustring to and from raw bytes, and MD5
 * digests as lowercase hex through OpenSSL's EVP interface.
 */
#include "fsutil/string_util.h"

#include <openssl/evp.h>
#include <unistd.h>

#include "fsutil/logger.h"

namespace {
constexpr char kComponent[] = "utility_debug";
constexpr size_t kHostNameSize = 512;
}  // namespace

ustring GetHostName() {
  char name[kHostNameSize + 1] = {};
  // On failure the caller gets an empty ustring.
  if (gethostname(name, kHostNameSize) != 0) return ustring();
  return ustring(name);  // the extra byte keeps a truncated name terminated
}

// Copies by size, so embedded NUL bytes survive.
std::string UstringToBytes(const ustring& value) { return std::string(value.data(), value.size()); }

ustring BytesToUstring(std::string_view bytes) { return ustring(bytes); }

int MD5HexDigest(std::string_view bytes, std::string* hex) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success; on failure *hex is left as it was.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): MD5 digest failed\n");
    return -1;
  }
  *hex = HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
  return 0;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const char c : bytes) {
    // The unsigned cast keeps bytes of 0x80 and above from shifting as negative values. Each byte
    // gives its high digit first, so 0xa1 becomes "a1".
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}
