// The platform's password check of an account, answered from the shadow file
// with libcrypt (yescrypt, SHA-512 and the other methods libcrypt knows).
#pragma once

#include <string>

// 1 when `password` is the password of account `name`; 0 when it is not, or
// when the account is unknown, expired, locked ("!" or "*" hash) or has no
// password; -1 when the account files cannot be read. A refusal takes at
// least as long as one yescrypt hash, whatever the account's method, and an
// unknown account costs as much as a wrong password, so the answer's delay
// does not tell whether the account exists. Thread-safe (crypt_rn).
[[nodiscard]] int ORVAUserPasswordCheck(const std::string& name, const std::string& password);

// A new hash of `password` with the method named by `prefix` ("$y$" yescrypt,
// "$6$" SHA-512) and a fresh random salt; empty on failure. For tools and
// tests that write account files.
[[nodiscard]] std::string ORVAPasswordHashMake(const std::string& password, const char* prefix);
