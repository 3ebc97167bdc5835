/*
 * Converts the UTF-8 bytes held in the std::string base to and from UTF-16 through ICU, and
 * normalizes them by going through UTF-16. Each ICU call runs twice: first with no buffer to learn
 * the needed length, then into a buffer of exactly that size. Any failure prints a warning on
 * standard error, empties the value or the output, and returns -1. Normalize calls ToUTF16,
 * NormalizerFor and AssignUTF16 in that order, so a failure at any stage empties the value.
 */
#include "common/ustring.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <vector>

namespace {

// `line` is the caller's __LINE__, so the warning points at the failing call site.
void WarnConversion(const char* call, UErrorCode code, int line) {
  std::fprintf(stderr, "Warning: %s: error code %d at line %d\n", call, static_cast<int>(code), line);
}

const UNormalizer2* NormalizerFor(ustring::NormalForm form, UErrorCode* code) {
  switch (form) {
    case ustring::NormalForm::kNFC: return unorm2_getNFCInstance(code);
    case ustring::NormalForm::kNFD: return unorm2_getNFDInstance(code);
    case ustring::NormalForm::kNFKC: return unorm2_getNFKCInstance(code);
    case ustring::NormalForm::kNFKD: return unorm2_getNFKDInstance(code);
  }
  *code = U_ILLEGAL_ARGUMENT_ERROR;
  return nullptr;
}

}  // namespace

int ustring::AssignUTF16(std::u16string_view utf16) {
  UErrorCode code = U_ZERO_ERROR;
  int32_t length = 0;
  const auto* src = reinterpret_cast<const UChar*>(utf16.data());
  // Preflight: with capacity 0, `length` receives the UTF-8 byte count.
  u_strToUTF8(nullptr, 0, &length, src, static_cast<int32_t>(utf16.size()), &code);
  // Both codes are expected from the preflight: overflow whenever output is needed, and the
  // not-terminated warning for empty input, where length 0 exactly fills capacity 0.
  if (code == U_BUFFER_OVERFLOW_ERROR || code == U_STRING_NOT_TERMINATED_WARNING) code = U_ZERO_ERROR;
  std::string out(static_cast<size_t>(length), '\0');
  if (U_SUCCESS(code)) {
    u_strToUTF8(out.data(), length, &length, src, static_cast<int32_t>(utf16.size()), &code);
    // The buffer has no room for a terminator, so this warning is expected; std::string supplies
    // its own.
    if (code == U_STRING_NOT_TERMINATED_WARNING) code = U_ZERO_ERROR;
  }
  if (U_FAILURE(code)) {
    WarnConversion("u_strToUTF8", code, __LINE__);
    clear();
    return -1;
  }
  assign(std::move(out));
  return 0;
}

int ustring::ToUTF16(std::u16string* out) const {
  UErrorCode code = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, data(), static_cast<int32_t>(size()), &code);
  if (code == U_BUFFER_OVERFLOW_ERROR || code == U_STRING_NOT_TERMINATED_WARNING) code = U_ZERO_ERROR;
  std::u16string result(static_cast<size_t>(length), u'\0');
  if (U_SUCCESS(code)) {
    u_strFromUTF8(reinterpret_cast<UChar*>(result.data()), length, &length, data(),
                  static_cast<int32_t>(size()), &code);
    if (code == U_STRING_NOT_TERMINATED_WARNING) code = U_ZERO_ERROR;
  }
  if (U_FAILURE(code)) {
    WarnConversion("u_strFromUTF8", code, __LINE__);
    out->clear();
    return -1;
  }
  *out = std::move(result);
  return 0;
}

int ustring::Normalize(NormalForm form) {
  std::u16string utf16;
  if (ToUTF16(&utf16) < 0) {
    clear();
    return -1;
  }
  UErrorCode code = U_ZERO_ERROR;
  const UNormalizer2* normalizer = NormalizerFor(form, &code);
  std::u16string result;
  if (U_SUCCESS(code)) {
    const auto* src = reinterpret_cast<const UChar*>(utf16.data());
    const auto length = static_cast<int32_t>(utf16.size());
    // Preflight again: returns the UTF-16 unit count of the normalized text.
    int32_t needed = unorm2_normalize(normalizer, src, length, nullptr, 0, &code);
    if (code == U_BUFFER_OVERFLOW_ERROR || code == U_STRING_NOT_TERMINATED_WARNING) code = U_ZERO_ERROR;
    result.resize(static_cast<size_t>(needed));
    if (U_SUCCESS(code)) {
      unorm2_normalize(normalizer, src, length, reinterpret_cast<UChar*>(result.data()), needed, &code);
      if (code == U_STRING_NOT_TERMINATED_WARNING) code = U_ZERO_ERROR;
    }
  }
  if (U_FAILURE(code)) {
    WarnConversion("unorm_normalize", code, __LINE__);
    clear();
    return -1;
  }
  // The result is converted back to UTF-8, replacing the value, or emptying it on failure.
  return AssignUTF16(result);
}
