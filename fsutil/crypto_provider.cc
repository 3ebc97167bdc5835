#include "fsutil/crypto_provider.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include "fsutil/logger.h"

namespace {

constexpr char kComponent[] = "crypto_provider_debug";

// Holds the two providers for the life of the process. Constructed after
// libcrypto has set itself up, it is destroyed before libcrypto's own
// clean-up at exit, which then finds nothing of ours left.
class LoadedProviders {
 public:
  LoadedProviders() {
    // Loading any provider explicitly turns off the implicit "default" one,
    // so both are loaded.
    m_legacy = Load("legacy");
    m_default = m_legacy ? Load("default") : nullptr;
  }
  ~LoadedProviders() {
    if (m_default) OSSL_PROVIDER_unload(m_default);
    if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
  }
  LoadedProviders(const LoadedProviders&) = delete;
  LoadedProviders& operator=(const LoadedProviders&) = delete;

  bool ok() const { return m_legacy != nullptr && m_default != nullptr; }

 private:
  static OSSL_PROVIDER* Load(const char* name) {
    OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, name);
    if (provider == nullptr) {
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      TESS_ERROR(kComponent, "[ERROR] crypto-provider(%d): cannot load the '%s' provider: %s\n", name, reason);
      ERR_clear_error();
    }
    return provider;
  }

  OSSL_PROVIDER* m_legacy = nullptr;
  OSSL_PROVIDER* m_default = nullptr;
};

}  // namespace

int EnsureLegacyProvider() {
  static const LoadedProviders providers;  // thread-safe, once per process
  return providers.ok() ? 0 : -1;
}
