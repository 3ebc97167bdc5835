// OpenSSL 3 keeps MD4 and Blowfish in its "legacy" provider. Every module
// that fetches one of them calls EnsureLegacyProvider() first.
#pragma once

// Loads the "legacy" and "default" providers into the default library
// context, once per process; later calls return the first call's result.
// Returns 0, or -1 after logging when a provider cannot be loaded.
[[nodiscard]] int EnsureLegacyProvider();
