#include "platform/password_check.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/accounts.h"
#include "platform/platform_error.h"

namespace {

// Hashes `password` with the method and salt of `setting`; false when
// libcrypt refuses the setting (an unknown method or a malformed hash).
bool Hash(const std::string& password, const char* setting, std::string* out) {
  auto data = std::make_unique<crypt_data>();  // about 32 KiB: not on the stack
  const char* hashed = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  const bool ok = hashed != nullptr && hashed[0] != '*';
  if (ok) out->assign(hashed);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));  // it held the password
  return ok;
}

// A yescrypt setting made once, hashed against for unknown accounts so that
// they take the time of a real check, and how long one such hash took.
struct Decoy {
  std::string setting;
  std::chrono::steady_clock::duration cost{};
};

const Decoy& DecoyHash() {
  static const Decoy decoy = [] {
    char buf[CRYPT_GENSALT_OUTPUT_SIZE];
    const char* made = crypt_gensalt_rn("$y$", 0, nullptr, 0, buf, sizeof buf);
    Decoy d;
    d.setting = made != nullptr ? made : "$6$decoysaltdecoy";
    const auto start = std::chrono::steady_clock::now();
    std::string ignored;
    (void)Hash("decoy", d.setting.c_str(), &ignored);
    d.cost = std::chrono::steady_clock::now() - start;
    return d;
  }();
  return decoy;
}

bool SameHash(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

int ORVAUserPasswordCheck(const std::string& name, const std::string& password) {
  const Decoy& decoy = DecoyHash();
  const auto start = std::chrono::steady_clock::now();
  // A refusal takes at least as long as hashing with the decoy: an account
  // whose hash is quicker to compute (SHA-512) must not stand out from the
  // names that do not exist.
  const auto refuse = [&] {
    std::this_thread::sleep_until(start + decoy.cost);
    return 0;
  };
  std::string stored;
  std::unique_ptr<OrvaUser> user;
  const bool known = !name.empty() && ORVAUserGet(name, &user) == 0 && ORVAUserPasswordHashGet(name, &stored) == 0;
  if (!known && QLIBCErrGet() == kPlatformErrIo) return -1;
  // Locked, empty and unusable hashes never match; they still cost one hash.
  const bool usable = known && !stored.empty() && stored[0] == '$';
  std::string computed;
  const bool hashed = Hash(password, usable ? stored.c_str() : decoy.setting.c_str(), &computed);
  if (!usable || !hashed || !SameHash(computed, stored)) return refuse();
  return ORVAUserCheckExpired(name) == 0 ? 1 : refuse();
}

std::string ORVAPasswordHashMake(const std::string& password, const char* prefix) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) return "";
  std::string hashed;
  return Hash(password, setting, &hashed) ? hashed : "";
}
