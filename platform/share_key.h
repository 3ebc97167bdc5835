// The platform's share cipher-key call. Keys are kept one per share at
// PlatformPath("/etc/orva/share-keys/<share>.key"): exactly 64 raw bytes,
// readable by the owner only.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t kShareKeySize = 64;

// Reads the default key of `share_name` into `buf` (at least 64 bytes).
// Returns 0 with the 64 key bytes in `buf`, or -1 (QLIBCErrGet:
// kPlatformErrBadParameter for a name with "/" or "..", or a short buffer;
// kPlatformErrNotFound without a key file; kPlatformErrPermission when the
// file is not a regular file or group or others may read or write it;
// kPlatformErrCorrupt when it does not hold exactly 64 bytes;
// kPlatformErrIo). On failure `buf` is zeroed. Key bytes are never logged.
[[nodiscard]] int ORVAShareEncDefaultKeyFileRead(const std::string& share_name, unsigned char* buf, size_t size);
