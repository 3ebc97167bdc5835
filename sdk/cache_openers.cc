#include "sdk/cache_openers.h"

namespace SDK {
namespace {
CacheUserOpener g_user_opener = nullptr;
CacheShareOpener g_share_opener = nullptr;
}  // namespace

void SetCacheOpeners(CacheUserOpener user_opener, CacheShareOpener share_opener) {
  g_user_opener = user_opener;
  g_share_opener = share_opener;
}

int OpenCacheUser(const std::string& name, std::unique_ptr<AbstractUserImpl>* out) {
  return g_user_opener ? g_user_opener(name, out) : -1;
}

int OpenCacheShare(const std::string& name, std::unique_ptr<AbstractShareImpl>* out) {
  return g_share_opener ? g_share_opener(name, out) : -1;
}

}  // namespace SDK
