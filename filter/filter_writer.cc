// The writer keeps every physical line within one read of the parser
// (10297 characters with the newline): a list that would pass it continues
// on the next line early, which the grammar allows after a ",".
#include "filter/filter_writer.h"

#include <cinttypes>
#include <cstdint>
#include <limits>

#include "filter/filter_parser.h"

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

void WriteString(const char* key, const char* value, std::string* out) {
  if (value == nullptr || *value == '\0') return;
  *out += key;
  *out += " = ";
  *out += QuoteFilterValue(value);
  *out += '\n';
}

void WriteSet(const char* key, const StringSet& set, std::string* out) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < set.count; ++i) total += set.items[i][0] != '\0';
  if (total == 0) return;
  *out += key;
  *out += " = ";
  size_t line_length = std::char_traits<char>::length(key) + 3;
  uint32_t written = 0;
  for (uint32_t i = 0; i < set.count; ++i) {
    if (set.items[i][0] == '\0') continue;
    std::string quoted = QuoteFilterValue(set.at(i));
    bool more = written + 1 < total;
    size_t needed = quoted.size() + (more ? 2 : 0);
    if (line_length > 0 && line_length + needed > kMaxLineBody) {
      *out += '\n';
      line_length = 0;
    }
    *out += quoted;
    line_length += quoted.size();
    if (more) {
      *out += ", ";
      line_length += 2;
    }
    if (++written % kItemsPerLine == 0) {
      *out += '\n';
      line_length = 0;
    }
  }
  *out += '\n';
}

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
  std::string escape;
  size_t written = 0;
  for (char c : value) {
    escape.clear();
    AppendEscape(static_cast<unsigned char>(c), &escape);
    if (written + escape.size() > kMaxQuotedLength) break;
    out += escape;
    written += escape.size();
  }
  out += '"';
  return out;
}

std::string FormatFilterConfig(const FilterConfig& config) {
  std::string out;
  out += "[Version]\n";
  WriteInt("major", config.version.major, &out);
  WriteInt("minor", config.version.minor, &out);
  out += "\n[Common]\n";
  WriteString("black_char", config.common.black_char, &out);
  WriteSet("black_prefix", config.common.black_prefix, &out);
  WriteSet("black_suffix", config.common.black_suffix, &out);
  WriteSet("black_dir_prefix", config.common.black_dir_prefix, &out);
  WriteSet("black_name", config.common.black_name, &out);
  WriteLimit("max_length", config.common.max_length, &out);
  WriteLimit("max_path", config.common.max_path, &out);
  out += "\n[File]\n";
  WriteString("black_char", config.file.black_char, &out);
  WriteSet("black_ext", config.file.black_ext, &out);
  WriteSet("black_name", config.file.black_name, &out);
  WriteSet("black_prefix", config.file.black_prefix, &out);
  WriteSet("black_suffix", config.file.black_suffix, &out);
  WriteSet("black_glob", config.file.black_glob, &out);
  WriteLimit("max_size", config.file.max_size, &out);
  out += "\n[Directory]\n";
  WriteString("black_char", config.directory.black_char, &out);
  WriteSet("black_name", config.directory.black_name, &out);
  WriteSet("black_prefix", config.directory.black_prefix, &out);
  WriteSet("black_suffix", config.directory.black_suffix, &out);
  out += "\n[EA]\n";
  WriteSet("black_ea_name", config.ea.black_ea_name, &out);
  out += '\n';
  return out;
}

int WriteFilterConfig(const FilterConfig& config, FILE* stream) {
  std::string text = FormatFilterConfig(config);
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return -1;
  return std::fflush(stream) == 0 ? 0 : -1;
}

int SaveFilterConfig(const FilterConfig& config, const char* path) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return -1;
  int rc = WriteFilterConfig(config, file);
  if (std::fclose(file) != 0) rc = -1;
  return rc;
}

}  // namespace filter
