// Reads filter configuration files: an INI-like text of sections, keys and
// quoted, numeric or list values, driven by a FilterSchema.
#pragma once

#include <cstdio>
#include <string_view>

#include "filter/filter_config.h"
#include "filter/filter_schema.h"

namespace filter {

// Why parsing stopped. FilterParseErrorName gives the printed name.
enum FilterParseError : int {
  kNoError = 0,
  kSectionMissingLeftBracket = -1,  // never produced
  kSectionMissingRightBracket = -2,
  kSectionMissingSection = -3,
  kSectionIllegalCharacter = -4,
  kSectionTooLong = -5,
  kSectionUndefinedSection = -6,
  kKeyMissingKey = -7,
  kKeyIllegalCharacter = -8,
  kKeyTooLong = -9,
  kKeyUndefinedKey = -10,  // never produced: unknown keys are warnings
  kValueNumericMissingIntegerPart = -11,
  kValueNumericMissingFractionalPart = -12,
  kValueNumericMissingValue = -13,
  kValueNumericIllegalSyntax = -14,
  kValueStringMissingLeftQuote = -15,
  kValueStringMissingRightQuote = -16,
  kValueStringEscapeIllegalSequence = -17,  // never produced
  kValueStringEscapeIllegalHexValue = -18,  // never produced
  kValueStringEscapeIllegalOctValue = -19,  // never produced
  kValueStringIllegalCharacter = -20,
  kValueStringEmpty = -21,
  kValueSetMissingSeparater = -22,
  kValueTooLong = -23,
  kLineNotEnded = -24,
  kLineNotExpected = -25,
  kInternalError = -26,
};

// "NO_ERROR" ... "INTERNAL_ERROR" for 0 to -26, "Unknown error" otherwise.
const char* FilterParseErrorName(int code);

// Parse results.
constexpr int kParsed = 0;
constexpr int kParsedWithUnknownKeys = 1;
constexpr int kParseFailed = 2;

// Limits of the text form.
constexpr size_t kReadBufferSize = 10298;  // one read takes at most 10297 characters
constexpr size_t kMaxNameLength = 32;      // section and key names
constexpr size_t kMaxValueLength = 4096;   // decoded string bytes; number tokens are shorter

// Where the parser's messages go (nullptr silences one) and what it found.
struct FilterParseOptions {
  FILE* warnings = stdout;  // "warning: unknown key (%s)\n"
  FILE* errors = stderr;    // "parser: %s at line %d\n"
};
struct FilterParseOutcome {
  int error = kNoError;  // the FilterParseError that stopped parsing
  int line = 0;          // number of the line read last
  int unknown_keys = 0;
};

// Parses the file at `path` into `config`, which must be initialised; values
// are added to it and those stored before an error stay. Returns kParsed,
// kParsedWithUnknownKeys, or kParseFailed (file not readable, which prints
// nothing, or an error, printed on standard error).
[[nodiscard]] int ParseFilterConfig(const char* path, const FilterSchema& schema, FilterConfig& config,
                                    const FilterParseOptions& options = {}, FilterParseOutcome* outcome = nullptr);

// The same over text in memory; the text is read as a file holding it.
[[nodiscard]] int ParseFilterText(std::string_view text, const FilterSchema& schema, FilterConfig& config,
                                  const FilterParseOptions& options = {}, FilterParseOutcome* outcome = nullptr);

// Parses `path` with vesk_filter_schema and decides acceptance: a clean
// parse is accepted; one with unknown keys only when the file declares
// version 1.1 or later. A rejected record is freed. Returns 0 or -1;
// `*parse_result`, when given, receives the parse result.
[[nodiscard]] int LoadFilterConfig(FilterConfig& config, const char* path, int* parse_result = nullptr);

// The acceptance rule of LoadFilterConfig for a parse result and the
// version the record holds.
bool IsFilterParseAccepted(int parse_result, const FilterConfig& config);

}  // namespace filter
