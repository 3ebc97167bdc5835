// Reversible scrambling of short strings (Blowfish CFB-64 with a zero
// initial vector, then Base64) for values the package keeps out of plain
// sight. The 4-byte key is the "scramble_key" setting of the utility
// settings file, eight hexadecimal digits; a built-in value applies when the
// setting is absent. Both directions must run with the same key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Longest input that can be scrambled; its Base64 form has 3072 characters.
inline constexpr size_t kMaxScrambleInput = 2304;

using EncChalleng = std::array<uint8_t, 4>;

// The scrambling key in `*key`: the setting, or the built-in value when the
// file or the setting is absent. Returns 0, or -1 after logging when the
// file cannot be read or the setting is not eight hexadecimal digits.
[[nodiscard]] int LoadEncChalleng(EncChalleng* key);

// Scrambles `plain` into Base64 text with "=" padding in `*scrambled`; an
// empty input gives an empty output. Returns 0, or -1 after logging when the
// input is longer than kMaxScrambleInput or the key cannot be loaded.
[[nodiscard]] int ScrambleString(std::string_view plain, std::string* scrambled);

// Reverses ScrambleString. Returns 0, or -1 after logging when `scrambled`
// is not Base64 of at most kMaxScrambleInput bytes or the key cannot be loaded.
[[nodiscard]] int UnscrambleString(std::string_view scrambled, std::string* plain);
