// A table-driven, line-at-a-time parser of filter configuration files. Each
// read of at most 10297 characters is one line; the parser keeps a state
// across lines only for a list value, known or not, continued after a
// trailing ",".
#include "filter/filter_parser.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace filter {
namespace {

constexpr const char* kErrorNames[] = {
    "NO_ERROR",
    "SECTION_MISSING_LEFT_BRACKET",
    "SECTION_MISSING_RIGHT_BRACKET",
    "SECTION_MISSING_SECTION",
    "SECTION_ILLEGAL_CHARACTER",
    "SECTION_TOO_LONG",
    "SECTION_UNDEFINED_SECTION",
    "KEY_MISSING_KEY",
    "KEY_ILLEGAL_CHARACTER",
    "KEY_TOO_LONG",
    "KEY_UNDEFINED_KEY",
    "VALUE_NUMERIC_MISSING_INTEGER_PART",
    "VALUE_NUMERIC_MISSING_FRACTIONAL_PART",
    "VALUE_NUMERIC_MISSING_VALUE",
    "VALUE_NUMERIC_ILLEGAL_SYNTAX",
    "VALUE_STRING_MISSING_LEFT_QUOTE",
    "VALUE_STRING_MISSING_RIGHT_QUOTE",
    "VALUE_STRING_ESCAPE_ILLEGAL_SEQUENCE",
    "VALUE_STRING_ESCAPE_ILLEGAL_HEX_VALUE",
    "VALUE_STRING_ESCAPE_ILLEGAL_OCT_VALUE",
    "VALUE_STRING_ILLEGAL_CHARACTER",
    "VALUE_STRING_EMPTY",
    "VALUE_SET_MISSING_SEPARATER",
    "VALUE_TOO_LONG",
    "LINE_NOT_ENDED",
    "LINE_NOT_EXPECTED",
    "INTERNAL_ERROR",
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '_';
}
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Decimal digits to a value clamped to [low, high]; the sign applies first.
int64_t ClampedDecimal(std::string_view digits, bool negative, int64_t low, int64_t high) {
  int64_t value = 0;
  for (char d : digits) {
    int digit = d - '0';
    if (negative) {
      if (value < (low + digit) / 10) return low;
      value = value * 10 - digit;
    } else {
      if (value > (high - digit) / 10) return high;
      value = value * 10 + digit;
    }
  }
  return value;
}

class FilterParser {
 public:
  FilterParser(const FilterSchema& schema, FilterConfig& config, const FilterParseOptions& options)
      : m_schema(schema), m_config(config), m_options(options) {}

  // One read: the characters up to and including a newline, or 10297 of
  // them, cut at the first NUL as a C string would be. Returns an error.
  int ReadLine(std::string_view read) {
    ++m_line;
    m_text = read;
    m_pos = 0;
    SkipBlanks();
    if (AtLineEnd()) return kNoError;
    if (m_state == State::kContinueSet || m_state == State::kContinueUnknown) {
      if (Peek() != '"') return kLineNotExpected;
      if (m_state == State::kContinueUnknown) return SkipUnknownValue();
      return ParseSetItems(m_current_set);
    }
    if (Peek() == '[') return ParseSection();
    if (m_state == State::kStart) return kLineNotExpected;
    return ParseKey();
  }

  int line() const { return m_line; }
  int unknown_keys() const { return m_unknown_keys; }

 private:
  // kContinueUnknown: an unknown key's list value goes on after a trailing ",".
  enum class State { kStart, kInSection, kContinueSet, kContinueUnknown };

  char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
  bool AtEnd() const { return m_pos >= m_text.size() || m_text[m_pos] == '\n'; }
  // End of line, end of text or the start of a comment.
  bool AtLineEnd() const { return AtEnd() || m_text[m_pos] == '#'; }
  void SkipBlanks() {
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
  }
  int ExpectLineEnd() {
    SkipBlanks();
    return AtLineEnd() ? kNoError : kLineNotEnded;
  }
  // True when only blanks remain before the end of the line: a carriage
  // return before the newline reads like the newline itself.
  bool OnlyBlanksLeft() const {
    size_t i = m_pos;
    while (i < m_text.size() && IsBlank(m_text[i])) ++i;
    return i >= m_text.size() || m_text[i] == '\n';
  }

  int ParseSection() {
    ++m_pos;  // "["
    size_t start = m_pos;
    while (IsNameChar(Peek())) {
      ++m_pos;
      if (m_pos - start > kMaxNameLength) return kSectionTooLong;
    }
    if (Peek() != ']') {
      if (AtLineEnd() || OnlyBlanksLeft()) return kSectionMissingRightBracket;
      return kSectionIllegalCharacter;
    }
    std::string_view name = m_text.substr(start, m_pos - start);
    ++m_pos;
    if (name.empty()) return kSectionMissingSection;
    const FilterSchemaSection* found = nullptr;
    for (uint32_t i = 0; i < m_schema.section_count && i < 32; ++i) {
      if (name == m_schema.sections[i].name) {
        found = &m_schema.sections[i];
        break;
      }
    }
    if (found == nullptr) return kSectionUndefinedSection;
    m_section = found;
    m_state = State::kInSection;
    return ExpectLineEnd();
  }

  int ParseKey() {
    size_t start = m_pos;
    if (!IsNameChar(Peek())) return kKeyMissingKey;
    while (IsNameChar(Peek())) {
      ++m_pos;
      if (m_pos - start > kMaxNameLength) return kKeyTooLong;
    }
    std::string_view name = m_text.substr(start, m_pos - start);
    SkipBlanks();
    if (Peek() != '=') return kKeyIllegalCharacter;
    ++m_pos;
    const FilterSchemaKey* key = nullptr;
    for (uint32_t i = 0; i < m_section->key_count && i < 64; ++i) {
      if (name == m_section->keys[i].name) {
        key = &m_section->keys[i];
        break;
      }
    }
    if (key == nullptr) {
      if (m_options.warnings != nullptr) {
        std::fprintf(m_options.warnings, "warning: unknown key (%.*s)\n", static_cast<int>(name.size()), name.data());
      }
      ++m_unknown_keys;
      return SkipUnknownValue();
    }
    SkipBlanks();
    char* field = reinterpret_cast<char*>(&m_config) + m_section->offset + key->offset;
    switch (key->kind) {
      case kKindInt32:
      case kKindInt64:
        return ParseNumber(key->kind, field);
      case kKindString: {
        if (Peek() != '"') return kValueStringMissingLeftQuote;
        if (int rc = ParseQuoted(); rc != kNoError) return rc;
        if (ReplaceString(reinterpret_cast<char**>(field), m_value.c_str()) != 0) return kInternalError;
        return ExpectLineEnd();
      }
      case kKindStringSet:
        return ParseSetItems(reinterpret_cast<StringSet*>(field));
      default:
        return kInternalError;
    }
  }

  int ParseNumber(int32_t kind, char* field) {
    size_t start = m_pos;
    bool negative = false;
    if (Peek() == '+' || Peek() == '-') {
      negative = Peek() == '-';
      ++m_pos;
    }
    size_t digits_start = m_pos;
    if (Peek() == '0') {
      ++m_pos;  // a leading zero is the whole integer part
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++m_pos;
    } else if (Peek() == '.') {
      return kValueNumericMissingIntegerPart;
    } else {
      return kValueNumericMissingValue;
    }
    std::string_view digits = m_text.substr(digits_start, m_pos - digits_start);
    if (Peek() == '.') {
      ++m_pos;
      if (!IsDigit(Peek())) return kValueNumericMissingFractionalPart;
      while (IsDigit(Peek())) ++m_pos;
    }
    if (m_pos - start >= kMaxValueLength) return kValueTooLong;
    if (!AtLineEnd() && !IsBlank(Peek())) return kValueNumericIllegalSyntax;
    if (kind == kKindInt32) {
      auto value = ClampedDecimal(digits, negative, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max());
      *reinterpret_cast<int32_t*>(field) = static_cast<int32_t>(value);
    } else {
      auto value = ClampedDecimal(digits, negative, std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max());
      *reinterpret_cast<uint64_t*>(field) = static_cast<uint64_t>(value);
    }
    return ExpectLineEnd();
  }

  // Quoted items separated by ","; a line ending right after a "," leaves
  // the list open for the next line.
  int ParseSetItems(StringSet* set) {
    for (;;) {
      if (Peek() != '"') return kValueStringMissingLeftQuote;
      if (int rc = ParseQuoted(); rc != kNoError) return rc;
      if (set->Append(m_value) != 0) return kInternalError;
      SkipBlanks();
      if (AtLineEnd()) {
        m_state = State::kInSection;
        return kNoError;
      }
      if (Peek() != ',') return kValueSetMissingSeparater;
      ++m_pos;
      SkipBlanks();
      if (AtLineEnd()) {
        m_state = State::kContinueSet;
        m_current_set = set;
        return kNoError;
      }
    }
  }

  // Passes over the rest of an unknown key's line without decoding it, only
  // to learn whether the value ends there: quoted parts are stepped over
  // (a backslash hides the next character) so that a "," or "#" inside them
  // counts for nothing, and a "," last before the end or a comment leaves
  // the value open for the next line, as a list continues. Never fails: an
  // unknown value's shape is not this version's business.
  int SkipUnknownValue() {
    bool quoted = false;
    char last = '\0';
    for (; !AtEnd(); ++m_pos) {
      const char c = m_text[m_pos];
      if (quoted) {
        if (c == '\\' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] != '\n') {
          ++m_pos;
        } else if (c == '"') {
          quoted = false;
          last = c;
        }
        continue;
      }
      if (c == '#') break;
      if (c == '"') quoted = true;
      if (!IsBlank(c)) last = c;
    }
    m_state = !quoted && last == ',' ? State::kContinueUnknown : State::kInSection;
    return kNoError;
  }

  // Decodes the quoted value at the current position into m_value.
  int ParseQuoted() {
    ++m_pos;  // opening quote
    m_value.clear();
    for (;;) {
      if (AtEnd()) return kValueStringMissingRightQuote;
      char c = m_text[m_pos++];
      if (c == '"') break;
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) return kValueStringIllegalCharacter;
      if (c == '\\') {
        if (AtEnd()) return kValueStringMissingRightQuote;
        int rc = DecodeEscape(&c);
        if (rc != kNoError) return rc;
      }
      m_value.push_back(c);
      if (m_value.size() > kMaxValueLength) return kValueTooLong;
    }
    return m_value.empty() ? kValueStringEmpty : kNoError;
  }

  // The escape after a backslash. A NUL would silently cut the stored
  // zero-terminated value short, so it is refused like any other control
  // character.
  int DecodeEscape(char* out) {
    char e = m_text[m_pos++];
    switch (e) {
      case 'a': *out = '\a'; return kNoError;
      case 'b': *out = '\b'; return kNoError;
      case 'f': *out = '\f'; return kNoError;
      case 'n': *out = '\n'; return kNoError;
      case 'r': *out = '\r'; return kNoError;
      case 't': *out = '\t'; return kNoError;
      case 'v': *out = '\v'; return kNoError;
      case '\'': case '"': case '\\': case '?': *out = e; return kNoError;
      default: break;
    }
    int value = -1;
    if (e == 'x') {
      int high = HexValue(Peek());
      int low = m_pos + 1 < m_text.size() ? HexValue(m_text[m_pos + 1]) : -1;
      if (high < 0 || low < 0) return kValueStringIllegalCharacter;
      value = high * 16 + low;
      m_pos += 2;
    } else if (e >= '0' && e <= '3' && IsOctal(Peek()) && m_pos + 1 < m_text.size() && IsOctal(m_text[m_pos + 1])) {
      value = (e - '0') * 64 + (m_text[m_pos] - '0') * 8 + (m_text[m_pos + 1] - '0');
      m_pos += 2;
    } else {
      return kValueStringIllegalCharacter;
    }
    if (value == 0) return kValueStringIllegalCharacter;
    *out = static_cast<char>(value);
    return kNoError;
  }

  const FilterSchema& m_schema;
  FilterConfig& m_config;
  const FilterParseOptions& m_options;
  State m_state = State::kStart;
  const FilterSchemaSection* m_section = nullptr;
  StringSet* m_current_set = nullptr;
  std::string_view m_text;
  size_t m_pos = 0;
  std::string m_value;
  int m_line = 0;
  int m_unknown_keys = 0;
};

// Feeds reads to the parser until one fails; prints the failure and fills
// `outcome`. `next_read` returns false at the end of the input.
template <typename NextRead>
int RunParser(const FilterSchema& schema, FilterConfig& config, const FilterParseOptions& options,
              FilterParseOutcome* outcome, NextRead next_read) {
  FilterParser parser(schema, config, options);
  int error = kNoError;
  std::string_view read;
  while (error == kNoError && next_read(&read)) error = parser.ReadLine(read);
  if (outcome != nullptr) *outcome = {error, parser.line(), parser.unknown_keys()};
  if (error != kNoError) {
    if (options.errors != nullptr) {
      std::fprintf(options.errors, "parser: %s at line %d\n", FilterParseErrorName(error), parser.line());
    }
    return kParseFailed;
  }
  return parser.unknown_keys() > 0 ? kParsedWithUnknownKeys : kParsed;
}

}  // namespace

const char* FilterParseErrorName(int code) {
  if (code > 0 || code < kInternalError) return "Unknown error";
  return kErrorNames[-code];
}

int ParseFilterConfig(const char* path, const FilterSchema& schema, FilterConfig& config,
                      const FilterParseOptions& options, FilterParseOutcome* outcome) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    if (outcome != nullptr) *outcome = {};
    return kParseFailed;
  }
  char buffer[kReadBufferSize];
  int rc = RunParser(schema, config, options, outcome, [&](std::string_view* read) {
    if (std::fgets(buffer, sizeof(buffer), file) == nullptr) return false;
    *read = std::string_view(buffer, std::strlen(buffer));
    return true;
  });
  std::fclose(file);
  return rc;
}

int ParseFilterText(std::string_view text, const FilterSchema& schema, FilterConfig& config,
                    const FilterParseOptions& options, FilterParseOutcome* outcome) {
  size_t pos = 0;
  return RunParser(schema, config, options, outcome, [&](std::string_view* read) {
    if (pos >= text.size()) return false;
    size_t length = std::min(text.size() - pos, kReadBufferSize - 1);
    std::string_view chunk = text.substr(pos, length);
    if (size_t newline = chunk.find('\n'); newline != std::string_view::npos) chunk = chunk.substr(0, newline + 1);
    pos += chunk.size();
    if (size_t nul = chunk.find('\0'); nul != std::string_view::npos) chunk = chunk.substr(0, nul);
    *read = chunk;
    return true;
  });
}

bool IsFilterParseAccepted(int parse_result, const FilterConfig& config) {
  if (parse_result == kParsed) return true;
  return parse_result == kParsedWithUnknownKeys && config.version.major == 1 && config.version.minor >= 1;
}

int LoadFilterConfig(FilterConfig& config, const char* path, int* parse_result) {
  int rc = ParseFilterConfig(path, vesk_filter_schema, config);
  if (parse_result != nullptr) *parse_result = rc;
  if (IsFilterParseAccepted(rc, config)) return 0;
  config.Free();
  return -1;
}

}  // namespace filter
