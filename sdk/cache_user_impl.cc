// The cache-backed account: one request to the daemon at open.
#include "sdk/cache_user_impl.h"

#include "sdk/cache_client.h"

namespace SDK {

int OpenCacheUserImpl(const std::string& name, std::unique_ptr<AbstractUserImpl>* out) {
  CacheUserRecord record;
  if (CacheClient::Instance().GetUser(name, &record) != 0) return -1;
  *out = std::make_unique<CacheUserImpl>(std::move(record));
  return 0;
}

}  // namespace SDK
