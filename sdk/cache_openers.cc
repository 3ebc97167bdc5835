/*
 * Routes cache-backed user and share opens through two replaceable function pointers that start at
 * OpenCacheUserImpl and OpenCacheShareImpl; SetCacheOpeners swaps them, and the Open functions
 * call whichever is installed.
 */
#include "sdk/cache_openers.h"

#include "sdk/cache_share_impl.h"
#include "sdk/cache_user_impl.h"

namespace SDK {
namespace {
// The package's cache daemon answers unless a program installs others.
CacheUserOpener g_user_opener = &OpenCacheUserImpl;
CacheShareOpener g_share_opener = &OpenCacheShareImpl;
}  // namespace

void SetCacheOpeners(CacheUserOpener user_opener, CacheShareOpener share_opener) {
  g_user_opener = user_opener;
  g_share_opener = share_opener;
}

int OpenCacheUser(const std::string& name, std::unique_ptr<AbstractUserImpl>* out) {
  // A null opener, which SetCacheOpeners accepts, gives -1 without touching `*out`.
  return g_user_opener ? g_user_opener(name, out) : -1;
}

int OpenCacheShare(const std::string& name, std::unique_ptr<AbstractShareImpl>* out) {
  return g_share_opener ? g_share_opener(name, out) : -1;
}

}  // namespace SDK
