/*
 * Turns strings into Base64 text and back with a 4-byte key read from the settings file.
 * ScrambleString encrypts through Crypt and then encodes. UnscrambleString decodes, checks the
 * length and decrypts through Crypt. Crypt reloads the key on every call, so a changed setting
 * applies to the next call. The cipher keeps the input length, so n bytes give (n + 2) / 3 * 4
 * characters.
 */
#include "fsutil/scramble.h"

#include <openssl/evp.h>

#include "common/platform_path.h"
#include "fsutil/blowfish_cfb.h"
#include "fsutil/key_value_file.h"
#include "fsutil/logger.h"

namespace {

constexpr char kComponent[] = "utility_debug";
constexpr char kSettingsFile[] = "/var/packages/Tessarine/etc/utility.conf";
constexpr char kKeySetting[] = "scramble_key";
// Used when the setting is absent; installations set their own.
constexpr EncChalleng kDefaultEncChalleng = {0x5b, 0xc4, 0x17, 0xe9};

// Value of one hexadecimal digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 64 alphabet characters; "=" is handled by the padding count instead.
bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict standard Base64 with "=" padding. Returns 0 or -1.
int DecodeBase64(std::string_view text, std::string* bytes) {
  // Rejects any length that is not a multiple of 4, more than two trailing "=", and any "=" or
  // other stray character before the padding. For "a===", two "=" count as padding and the third
  // fails the character check.
  if (text.size() % 4 != 0) return -1;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!IsBase64Char(text[i])) return -1;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock reports 3 bytes for every 4 characters, padding included, so the padding is
  // cut afterwards: a final group ending in "==" yields 3 bytes, of which 1 is kept.
  if (n < 0 || static_cast<size_t>(n) != out.size()) return -1;
  out.resize(out.size() - padding);
  *bytes = std::move(out);
  return 0;
}

std::string EncodeBase64(std::string_view bytes) {
  // Leaves room for 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock
  // writes. For example, 4 bytes need 8 characters and a 9-byte buffer; the resize to n drops the
  // NUL.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

int Crypt(std::string_view input, bool encrypt, std::string* output) {
  EncChalleng key;
  if (LoadEncChalleng(&key) != 0) return -1;
  const BlowfishIv zero_iv{};
  return BlowfishCfb64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), zero_iv, input,
                       encrypt, output);
}

}  // namespace

int LoadEncChalleng(EncChalleng* key) {
  const std::string path = PlatformPath(kSettingsFile);
  std::string text;
  const int rc = KeyValueFileGet(path, kKeySetting, &text);
  // A negative result means the file could not be read; a zero result selects the built-in key.
  if (rc < 0) return -1;
  if (rc == 0) {
    *key = kDefaultEncChalleng;
    return 0;
  }
  EncChalleng parsed;
  // The setting must be exactly two digits per key byte. Each pair becomes one byte, high digit
  // first, so "a1B2c3D4" gives 0xa1, 0xb2, 0xc3, 0xd4.
  bool valid = text.size() == 2 * parsed.size();
  for (size_t i = 0; valid && i < parsed.size(); ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    valid = hi >= 0 && lo >= 0;
    parsed[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (!valid) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): '%s' in '%s' is not eight hexadecimal digits\n", kKeySetting,
               path.c_str());
    return -1;
  }
  *key = parsed;
  return 0;
}

int ScrambleString(std::string_view plain, std::string* scrambled) {
  if (plain.empty()) {
    scrambled->clear();
    return 0;
  }
  // Longer input would lose its tail in the encoded form.
  if (plain.size() > kMaxScrambleInput) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): cannot scramble %zu bytes; at most %zu\n", plain.size(),
               kMaxScrambleInput);
    return -1;
  }
  std::string cipher;
  if (Crypt(plain, true, &cipher) != 0) return -1;
  *scrambled = EncodeBase64(cipher);
  return 0;
}

int UnscrambleString(std::string_view scrambled, std::string* plain) {
  if (scrambled.empty()) {
    plain->clear();
    return 0;
  }
  std::string cipher;
  // The decoded length is checked as well, so only what ScrambleString could have produced is
  // accepted.
  if (DecodeBase64(scrambled, &cipher) != 0 || cipher.size() > kMaxScrambleInput) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): scrambled text of %zu characters is not valid\n", scrambled.size());
    return -1;
  }
  return Crypt(cipher, false, plain);
}
