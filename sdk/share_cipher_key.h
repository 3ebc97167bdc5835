// The cipher key of an encrypted share, as the restore path needs it to
// decipher the versions stored for that share.
#pragma once

#include <string>

namespace SDK {

// Opens the share `share_name` (through the cache when `use_cache` is
// non-zero) and reads its default key. True with the 64 key bytes in `*key`;
// false when the share does not open or is not an encryption share (`*key`
// keeps its value) or the key cannot be read (`*key` emptied).
[[nodiscard]] bool GetShareCipherKey(const std::string& share_name, std::string* key, int use_cache);

}  // namespace SDK
