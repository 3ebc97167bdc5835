/*
 * Opens the share, refuses unencrypted ones, then reads the key.
 */
#include "sdk/share_cipher_key.h"

#include "sdk/reentrant_mutex.h"
#include "sdk/share.h"

namespace SDK {

bool GetShareCipherKey(const std::string& share_name, std::string* key, int use_cache) {
  Share share;
  if (share.Open(share_name, use_cache) != 0) return false;
  if (!share.IsEncryptionShare()) return false;
  // GetEncKey locks again; reentrancy avoids deadlock.
  SdkLock lock;
  return share.GetEncKey(key) == 1;
}

}  // namespace SDK
