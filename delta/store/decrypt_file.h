// DecryptFile: turns a stored file of an encrypted share into a plain file,
// or a plain file into the stored (encrypted container) form.
#pragma once

#include <string>

#include "delta/store/file_op_status.h"

// Deciphers `source` into `destination` (created or truncated, mode 0644),
// or enciphers it when `encrypt`. `key` is the share key's raw bytes; it
// is never logged. Returns 0 or -1; status->error tells kFileOpNoSpace and
// kFileOpFileTooLarge apart. A failure removes the destination, including
// an invalid container (wrong key, damaged or truncated file).
[[nodiscard]] int DecryptFile(FileOpStatus* status, const std::string& source, const std::string& destination,
                              const std::string& key, bool encrypt);
