// The package's string type: UTF-8 bytes that convert to and from UTF-16 and
// normalise to a Unicode normal form named by the caller (through ICU).
#pragma once

#include <string>
#include <string_view>

class ustring : public std::string {
 public:
  enum class NormalForm { kNFC, kNFD, kNFKC, kNFKD };

  ustring() = default;
  ustring(const char* s) : std::string(s ? s : "") {}  // NOLINT: implicit by design
  ustring(const std::string& s) : std::string(s) {}    // NOLINT
  ustring(std::string&& s) : std::string(std::move(s)) {}  // NOLINT
  ustring(std::string_view s) : std::string(s) {}      // NOLINT
  ustring(const char* s, size_t n) : std::string(s, n) {}

  // Replaces the value with the UTF-8 form of `utf16`. Returns 0, or -1 after
  // a warning on standard error; the value is empty on failure.
  [[nodiscard]] int AssignUTF16(std::u16string_view utf16);

  // The UTF-16 form of the value in `*out`. Returns 0, or -1 after a warning
  // on standard error with `*out` emptied.
  [[nodiscard]] int ToUTF16(std::u16string* out) const;

  // Normalises the value in place to `form`. Returns 0, or -1 after a warning
  // on standard error with the value emptied.
  [[nodiscard]] int Normalize(NormalForm form);
};
