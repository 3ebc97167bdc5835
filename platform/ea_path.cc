/*
 * Builds EA directory and stream side-file paths by splitting the input at its last slash and
 * joining the pieces into a caller buffer. SplitItem validates and splits the path, and Emit
 * copies the result only when the whole string and its NUL fit. Fail clears the buffer and sets
 * the error code on every refusal.
 */
#include "platform/ea_path.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace {

// Splits `path` into its folder (with its trailing "/", or empty for a bare
// name) and its last component. False for a path that names no item.
bool SplitItem(std::string_view path, std::string_view* dir, std::string_view* name) {
  if (path.empty() || path.back() == '/') return false;
  const size_t slash = path.rfind('/');
  *dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  *name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path such as "/v/.." names no item of its own, so it has no side files.
  return *name != "." && *name != "..";
}

int Fail(char* buf, size_t size, int code) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  QLIBCErrSet(code);
  return -1;
}

int Emit(const std::string& value, char* buf, size_t size) {
  // The buffer needs the value's length plus one for the NUL: "/v/@eaDir" has 9 characters and
  // needs size 10. A size of 0 always fails here.
  if (value.size() >= size) return Fail(buf, size, kPlatformErrBufferTooSmall);
  std::memcpy(buf, value.c_str(), value.size() + 1);
  return 0;
}

}  // namespace

int ORVAEADirPath(int mode, const char* path, char* buf, size_t size) {
  std::string_view dir, name;
  // The null check comes before SplitItem, so a null path is never turned into a string_view.
  if (mode != 1 || path == nullptr || buf == nullptr || !SplitItem(path, &dir, &name)) {
    return Fail(buf, size, kPlatformErrBadParameter);
  }
  return Emit(std::string(dir) + "@eaDir", buf, size);
}

int ORVAEAPath(int mode, const char* path, const char* stream, char* buf, size_t size, int flags) {
  std::string_view dir, name;
  if (mode != 1 || flags != 0 || path == nullptr || stream == nullptr || buf == nullptr ||
      !SplitItem(path, &dir, &name) || stream[0] == '\0' || std::strchr(stream, '/') != nullptr) {
    return Fail(buf, size, kPlatformErrBadParameter);
  }
  return Emit(std::string(dir) + "@eaDir/" + std::string(name) + "@" + stream, buf, size);
}
