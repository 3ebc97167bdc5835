// DecryptFile: turns a stored file of an encrypted share into a plain file,
// or a plain file into the stored (encrypted container) form.
#pragma once

#include <string>

#include "store/file_op_status.h"

class RemovalList;

// Deciphers `source` into `destination` (created or truncated, mode 0644),
// or enciphers it when `encrypt`. `key` is the share key's raw bytes; it
// is never logged. `*md4_hex`, when given, receives the MD4 of the plain
// content (what `destination` holds when deciphering) as 32 lowercase hex
// digits, computed in the same pass. Returns 0 or -1; status->error tells
// kFileOpNoSpace and kFileOpFileTooLarge apart. A failure removes the
// destination, including an invalid container (wrong key, damaged or
// truncated file), and leaves `*md4_hex` as it was.
[[nodiscard]] int DecryptFile(FileOpStatus* status, const std::string& source, const std::string& destination,
                              const std::string& key, bool encrypt, std::string* md4_hex = nullptr);

// DecryptFile between open descriptors: reads `in` to its end and writes
// what it makes to `out` from where each stands. `source` and
// `destination` only name them in the messages. On failure `out` holds
// part of the result: the caller discards it.
[[nodiscard]] int DecryptDescriptor(FileOpStatus* status, int in, int out, const std::string& source,
                                    const std::string& destination, const std::string& key, bool encrypt,
                                    std::string* md4_hex);

// Deciphers `source` into a new temporary file in `tmp_folder`, which is
// added to `*removals`; `*copy` receives its path. `operation` names the
// caller in the messages. Returns 0 with status->error at kFileOpFailed
// (the caller's operation is not done yet), or -1 with status->error as
// DecryptFile left it (as the caller set it when no name could be made).
[[nodiscard]] int DecryptToTempCopy(FileOpStatus* status, const char* operation, const std::string& source,
                                    const std::string& key, const std::string& tmp_folder, RemovalList* removals,
                                    std::string* copy);
