// Blowfish in 64-bit cipher feedback mode, through OpenSSL's legacy provider.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using BlowfishIv = std::array<uint8_t, 8>;

// Enciphers (`encrypt`) or deciphers `input` with `key` (1 to 56 bytes) and
// `iv` into `*output`, which has the input's length. Returns 0, or -1 after
// logging when the cipher is not available or refuses the key.
[[nodiscard]] int BlowfishCfb64(std::string_view key, const BlowfishIv& iv, std::string_view input, bool encrypt,
                                std::string* output);
