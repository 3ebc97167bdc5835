/*
 * Wraps the package's key=value file reader and writer in the platform's return conventions: 1
 * found, 0 absent, -1 error with the reason in QLIBCErrGet. The buffer form of the getter
 * delegates to the string form and copies the value only when it fits with its terminator; the
 * checker reuses the string getter.
 */
#include "platform/key_value.h"

#include <cstring>

#include "fsutil/key_value_file.h"
#include "platform/platform_error.h"

int QLIBCFileGetKeyValue(const std::string& path, const std::string& key, std::string* value) {
  std::string found;
  // KeyValueFileGet's result is taken as negative for a read failure, zero for an absent key and
  // positive for a found one.
  const int rc = KeyValueFileGet(path, key, &found);
  if (rc < 0) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  if (rc == 0) {
    QLIBCErrSet(kPlatformErrNotFound);
    return 0;
  }
  *value = std::move(found);
  return 1;
}

int QLIBCFileGetKeyValue(const char* path, const char* key, char* value, size_t size) {
  if (path == nullptr || key == nullptr || value == nullptr || size == 0) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  std::string found;
  const int rc = QLIBCFileGetKeyValue(std::string(path), std::string(key), &found);
  if (rc != 1) return rc;
  // A value cut short would be taken for a different one: refuse it.
  if (found.size() >= size) {
    QLIBCErrSet(kPlatformErrBufferTooSmall);
    return -1;
  }
  std::memcpy(value, found.c_str(), found.size() + 1);
  return 1;
}

int QLIBCFileSetKeyValue(const char* path, const char* key, const char* value) {
  if (path == nullptr || key == nullptr || value == nullptr) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  if (KeyValueFileSet(path, key, value) != 0) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  return 0;
}

int QLIBCFileCheckKeyValue(const char* path, const char* key, const char* expected) {
  if (expected == nullptr) {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  std::string found;
  // A null path or key is passed on as an empty string instead of being dereferenced.
  const int rc = QLIBCFileGetKeyValue(std::string(path ? path : ""), std::string(key ? key : ""), &found);
  if (rc < 0) return -1;
  // An absent key answers 0, even when `expected` is the empty string.
  return rc == 1 && found == expected ? 1 : 0;
}
