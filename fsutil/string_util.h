// Small string helpers shared by the package's modules: the host name,
// conversions between ustring and byte strings, hexadecimal text and MD5 hex
// digests.
#pragma once

#include <string>
#include <string_view>

#include "common/ustring.h"

// The machine's host name, empty when it cannot be read.
[[nodiscard]] ustring GetHostName();

// The UTF-8 bytes of `value`, and back; an empty value gives an empty result.
[[nodiscard]] std::string UstringToBytes(const ustring& value);
[[nodiscard]] ustring BytesToUstring(std::string_view bytes);

// `bytes` as lower-case hexadecimal digits, two per byte, high nibble first.
[[nodiscard]] std::string HexEncode(std::string_view bytes);

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits in `*hex`.
// Returns 0, or -1 after logging when the digest cannot be computed.
[[nodiscard]] int MD5HexDigest(std::string_view bytes, std::string* hex);
