// The writer keeps every physical line within one read of the parser
// (10297 characters with the newline) and writes every value whole, or
// refuses the record: a value cut short would silently change the filter.
#include "filter/filter_writer.h"

#include <cinttypes>
#include <cstdint>
#include <limits>

#include "filter/filter_parser.h"
#include "fsutil/logger.h"

namespace filter {
namespace {

constexpr size_t kMaxLineBody = kReadBufferSize - 2;  // characters before the newline

void AppendEscape(unsigned char byte, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '\\': *out += "\\\\"; return;
    case '"': *out += "\\\""; return;
    case '@': case '$': case '`': break;  // hexadecimal below
    case '\t': *out += "\\t"; return;
    case '\n': *out += "\\n"; return;
    case '\v': *out += "\\v"; return;
    case '\f': *out += "\\f"; return;
    default:
      if (byte >= 0x20 && byte <= 0x7e) {
        out->push_back(static_cast<char>(byte));
        return;
      }
  }
  *out += "\\x";
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0x0f]);
}

// Collects the text form; the first value that could not be read back whole
// stops it and is described in `problem`.
struct TextWriter {
  std::string out;
  std::string problem;
  const char* section = "";

  bool Refuse(const char* key, size_t bytes, const char* why) {
    if (problem.empty()) {
      problem = std::string("the value of ") + key + " in [" + section + "] (" + std::to_string(bytes) +
                " bytes) " + why;
    }
    return false;
  }

  // Quotes `value` when the parser can read it back whole within one line
  // of `room` characters; false otherwise.
  bool Quote(const char* key, std::string_view value, size_t room, std::string* quoted) {
    if (value.size() > kMaxValueLength) return Refuse(key, value.size(), "is longer than a value may be");
    *quoted = QuoteFilterValue(value);
    if (quoted->size() > room) return Refuse(key, value.size(), "is too long to fit on one line once escaped");
    return true;
  }

  void String(const char* key, const char* value) {
    if (!problem.empty() || value == nullptr || *value == '\0') return;
    const std::string head = std::string(key) + " = ";
    std::string quoted;
    if (!Quote(key, value, kMaxLineBody - head.size(), &quoted)) return;
    out += head;
    out += quoted;
    out += '\n';
  }

  // Items separated by ", ", five to a line; a line that would outgrow one
  // read continues on the next line early, which the grammar allows after
  // a ",". The first item always stays on the key's line.
  void Set(const char* key, const StringSet& set) {
    if (!problem.empty()) return;
    uint32_t total = 0;
    for (uint32_t i = 0; i < set.count; ++i) total += set.items[i][0] != '\0';
    if (total == 0) return;
    const std::string head = std::string(key) + " = ";
    out += head;
    size_t line_length = head.size();
    uint32_t written = 0;
    for (uint32_t i = 0; i < set.count; ++i) {
      if (set.items[i][0] == '\0') continue;
      const bool more = written + 1 < total;
      const size_t separator = more ? 2 : 0;
      const size_t room = kMaxLineBody - separator - (written == 0 ? head.size() : 0);
      std::string quoted;
      if (!Quote(key, set.at(i), room, &quoted)) return;
      if (line_length > 0 && written > 0 && line_length + quoted.size() + separator > kMaxLineBody) {
        out += '\n';
        line_length = 0;
      }
      out += quoted;
      line_length += quoted.size();
      if (more) {
        out += ", ";
        line_length += 2;
      }
      if (++written % kItemsPerLine == 0) {
        out += '\n';
        line_length = 0;
      }
    }
    out += '\n';
  }
};

// The parser reads a limit as a signed 64-bit number; a limit past its
// range is written in that signed form so that it reads back unchanged.
void WriteLimit(const char* key, uint64_t value, std::string* out) {
  char line[96];
  if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    std::snprintf(line, sizeof(line), "%s = %" PRIu64 "\n", key, value);
  } else {
    std::snprintf(line, sizeof(line), "%s = %" PRId64 "\n", key, static_cast<int64_t>(value));
  }
  *out += line;
}

void WriteInt(const char* key, int32_t value, std::string* out) {
  char line[64];
  std::snprintf(line, sizeof(line), "%s = %d\n", key, value);
  *out += line;
}

}  // namespace

std::string QuoteFilterValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) AppendEscape(static_cast<unsigned char>(c), &out);
  out += '"';
  return out;
}

int FormatFilterConfig(const FilterConfig& config, std::string* out, std::string* problem) {
  TextWriter w;
  w.section = "Version";
  w.out += "[Version]\n";
  WriteInt("major", config.version.major, &w.out);
  WriteInt("minor", config.version.minor, &w.out);
  w.section = "Common";
  w.out += "\n[Common]\n";
  w.String("black_char", config.common.black_char);
  w.Set("black_prefix", config.common.black_prefix);
  w.Set("black_suffix", config.common.black_suffix);
  w.Set("black_dir_prefix", config.common.black_dir_prefix);
  w.Set("black_name", config.common.black_name);
  WriteLimit("max_length", config.common.max_length, &w.out);
  WriteLimit("max_path", config.common.max_path, &w.out);
  w.section = "File";
  w.out += "\n[File]\n";
  w.String("black_char", config.file.black_char);
  w.Set("black_ext", config.file.black_ext);
  w.Set("black_name", config.file.black_name);
  w.Set("black_prefix", config.file.black_prefix);
  w.Set("black_suffix", config.file.black_suffix);
  w.Set("black_glob", config.file.black_glob);
  WriteLimit("max_size", config.file.max_size, &w.out);
  w.section = "Directory";
  w.out += "\n[Directory]\n";
  w.String("black_char", config.directory.black_char);
  w.Set("black_name", config.directory.black_name);
  w.Set("black_prefix", config.directory.black_prefix);
  w.Set("black_suffix", config.directory.black_suffix);
  w.section = "EA";
  w.out += "\n[EA]\n";
  w.Set("black_ea_name", config.ea.black_ea_name);
  w.out += '\n';
  if (!w.problem.empty()) {
    if (problem != nullptr) *problem = w.problem;
    return -1;
  }
  *out = std::move(w.out);
  return 0;
}

namespace {

// The text form into `*text`; false after logging why a value cannot be
// written whole.
bool FormatOrLog(const FilterConfig& config, std::string* text) {
  std::string problem;
  if (FormatFilterConfig(config, text, &problem) == 0) return true;
  TESS_ERROR("filter_debug", "[ERROR] filter-writer(%d): not written: %s\n", problem.c_str());
  return false;
}

}  // namespace

int WriteFilterConfig(const FilterConfig& config, FILE* stream) {
  std::string text;
  if (!FormatOrLog(config, &text)) return -1;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return -1;
  return std::fflush(stream) == 0 ? 0 : -1;
}

int SaveFilterConfig(const FilterConfig& config, const char* path) {
  std::string text;
  if (!FormatOrLog(config, &text)) return -1;  // before opening: the file stays as it was
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return -1;
  int rc = std::fwrite(text.data(), 1, text.size(), file) == text.size() ? 0 : -1;
  if (std::fclose(file) != 0) rc = -1;
  return rc;
}

}  // namespace filter
