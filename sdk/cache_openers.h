// How SDK::User and SDK::Share reach the package's account-and-share cache
// when opened with use_cache: through the cache daemon's client unless other
// openers are installed (tests do); with none installed such an open fails
// with -1.
#pragma once

#include <memory>
#include <string>

#include "sdk/share_impl.h"
#include "sdk/user_impl.h"

namespace SDK {

// Each builds the cache-backed implementation for `name`: 0 with `*out`
// set, or a negative code from the cache.
using CacheUserOpener = int (*)(const std::string& name, std::unique_ptr<AbstractUserImpl>* out);
using CacheShareOpener = int (*)(const std::string& name, std::unique_ptr<AbstractShareImpl>* out);

// Installs the openers (null removes one). Not synchronised: call at start-up.
void SetCacheOpeners(CacheUserOpener user_opener, CacheShareOpener share_opener);

// Run the installed opener; -1 when none is installed.
[[nodiscard]] int OpenCacheUser(const std::string& name, std::unique_ptr<AbstractUserImpl>* out);
[[nodiscard]] int OpenCacheShare(const std::string& name, std::unique_ptr<AbstractShareImpl>* out);

}  // namespace SDK
