// `vesk filter`: checks file paths, folder paths and sizes against a filter
// configuration (one JSON line per query), and shows a configuration in the
// form the package writes it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "filter/blacklist_check.h"
#include "filter/filter_parser.h"
#include "filter/filter_writer.h"
#include "tools/vesk_command.h"

namespace {

// Answers filter questions from the command line. RunFilter picks the subcommand, and both
// RunCheck and RunShow load the configuration through Load, which sends every warning and error to
// standard error. RunCheck parses all options into a list of queries before it loads anything, so
// bad arguments exit with status 2 without the configuration being read. Each answer is then
// printed by PrintResult as one JSON object per line, with JsonString keeping every path valid
// JSON. RunShow formats the loaded configuration and writes it unchanged to standard output.
constexpr const char* kUsage =
    "usage: vesk filter check CONFIG [--file PATH]... [--dir PATH]... [--size N]...\n"
    "       vesk filter show CONFIG\n"
    "\n"
    "check  loads CONFIG and prints one JSON line per query, in order:\n"
    "       {\"query\":\"file\",\"path\":...,\"code\":N,\"section\":S,\"rule\":R}\n"
    "       code 0 allows (section and rule null), -1 means the path cannot be\n"
    "       examined, any other code names the section and rule that matched.\n"
    "show   loads CONFIG and writes it back in the package's own form; a value\n"
    "       the package could not read back whole is refused (exit status 1).\n"
    "\n"
    "Parse errors are reported on standard error as the parser reports them;\n"
    "warnings about unknown keys go to standard error too. Exit status: 0 done,\n"
    "1 the configuration could not be loaded, 2 bad arguments.\n";

// Status 2 is the documented exit status for bad arguments.
int Usage(const char* problem) {
  std::fprintf(stderr, "vesk filter: %s (see 'vesk filter --help')\n", problem);
  return 2;
}

// JSON string of `bytes`: control characters escaped, bytes that are not
// UTF-8 replaced by U+FFFD so that the line stays valid JSON.
std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  // Each branch advances i by the number of input bytes it consumed.
  for (size_t i = 0; i < bytes.size();) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // The lead byte sets the sequence length: 0xc2–0xdf two bytes, 0xe0–0xef three, 0xf0–0xf4
      // four; bytes 0x80–0xc1 (continuations and overlong two-byte leads) get 0 and are always
      // replaced.
      size_t length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
      // A sequence that would run past the end of the input is invalid.
      bool valid = length != 0 && i + length <= bytes.size();
      for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(bytes[i + k]) & 0xc0) == 0x80;
      if (valid && length == 3) {
        auto c1 = static_cast<unsigned char>(bytes[i + 1]);
        // Rejects overlong three-byte forms (0xe0 followed by less than 0xa0) and UTF-16
        // surrogates (0xed followed by 0xa0 or more).
        valid = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
      } else if (valid && length == 4) {
        auto c1 = static_cast<unsigned char>(bytes[i + 1]);
        // Rejects overlong four-byte forms (0xf0 below 0x90) and code points above U+10FFFF (0xf4
        // at 0x90 or more).
        valid = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
      }
      if (valid) {
        out.append(bytes.substr(i, length));
        i += length;
      } else {
        // Only the lead byte is replaced and scanning resumes at the next byte; "\xe2\x82" at the
        // end of a path gives two U+FFFD, one for each byte.
        out += "\\ufffd";
        ++i;
      }
    }
  }
  out += '"';
  return out;
}

// A code without a section or rule yields a null pointer, which is printed as JSON null.
std::string JsonOrNull(const char* text) { return text == nullptr ? "null" : JsonString(text); }

// Loads `path` as the package does, with warnings on standard error so that
// standard output holds only results. Returns 0, or 1 after a message.
int Load(const char* path, filter::FilterConfig& config) {
  // Opening the file first gives a missing or unreadable configuration a message with the system's
  // reason before the parser sees it.
  FILE* probe = std::fopen(path, "r");
  if (probe == nullptr) {
    std::fprintf(stderr, "vesk filter: cannot open '%s': %s\n", path, std::strerror(errno));
    return 1;
  }
  std::fclose(probe);
  // Both of the parser's diagnostic streams go to standard error, so standard output holds only
  // results.
  int rc = filter::ParseFilterConfig(path, vesk_filter_schema, config, {stderr, stderr});
  // Acceptance is left to IsFilterParseAccepted, which looks at the loaded config as well as the
  // code.
  if (filter::IsFilterParseAccepted(rc, config)) return 0;
  if (rc == filter::kParsedWithUnknownKeys) {
    std::fprintf(stderr, "vesk filter: '%s' has unknown keys and is older than version 1.1\n", path);
  } else if (rc != filter::kParseFailed) {
    std::fprintf(stderr, "vesk filter: cannot load '%s'\n", path);
  }
  // On every refusal the partly loaded configuration is freed before returning 1.
  config.Free();
  return 1;
}

struct Query {
  // kind selects the check; value holds the raw argument for every kind, and size is filled only
  // for kSize.
  enum Kind { kFile, kDir, kSize } kind;
  std::string value;
  uint64_t size = 0;
};

// Accepts only ASCII digits, with no sign, space or empty string. The check before each multiply
// refuses overflow: "18446744073709551615" is accepted, and "18446744073709551616" fails because
// 1844674407370955161 exceeds (UINT64_MAX - 6) / 10.
bool ParseSize(const char* text, uint64_t* out) {
  if (*text == '\0') return false;
  uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

void PrintResult(const char* query, const std::string& subject, int code) {
  // subject is already a JSON "key":value fragment and is spliced in as is.
  std::printf("{\"query\":\"%s\",%s,\"code\":%d,\"section\":%s,\"rule\":%s}\n", query, subject.c_str(), code,
              JsonOrNull(filter::CheckCodeSection(code)).c_str(), JsonOrNull(filter::CheckCodeRule(code)).c_str());
}

int RunCheck(int argc, char** argv) {
  if (argc < 3) return Usage("check needs a configuration file");
  std::vector<Query> queries;
  // Options are read in pairs from argv[3] on, and all of them are parsed before the configuration
  // is loaded.
  for (int i = 3; i < argc; ++i) {
    std::string_view option = argv[i];
    // A trailing option without a value is a usage error.
    if (i + 1 >= argc) return Usage("an option lacks its value");
    const char* value = argv[++i];
    if (option == "--file") {
      queries.push_back({Query::kFile, value});
    } else if (option == "--dir") {
      queries.push_back({Query::kDir, value});
    } else if (option == "--size") {
      Query q{Query::kSize, value};
      if (!ParseSize(value, &q.size)) return Usage("--size takes a decimal number of bytes");
      queries.push_back(q);
    } else {
      return Usage("unknown option");
    }
  }
  filter::FilterConfig config;
  // A load failure exits with 1, after Load has printed its message.
  if (int rc = Load(argv[2], config); rc != 0) return rc;
  for (const Query& q : queries) {
    switch (q.kind) {
      case Query::kFile:
        PrintResult("file", "\"path\":" + JsonString(q.value), filter::CheckFilePath(config, q.value));
        break;
      case Query::kDir:
        PrintResult("dir", "\"path\":" + JsonString(q.value), filter::CheckDirPath(config, q.value));
        break;
      case Query::kSize:
        PrintResult("size", "\"size\":" + std::to_string(q.size), filter::CheckFileSize(config, q.size));
        break;
    }
  }
  // A failed flush of the results, for example on a closed pipe, turns into exit status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunShow(int argc, char** argv) {
  if (argc != 3) return Usage("show takes exactly one configuration file");
  filter::FilterConfig config;
  if (int rc = Load(argv[2], config); rc != 0) return rc;
  std::string text;
  std::string problem;
  // A nonzero result means some value could not be written back whole, and problem says which.
  if (filter::FormatFilterConfig(config, &text, &problem) != 0) {
    std::fprintf(stderr, "vesk filter: cannot write '%s' back: %s\n", argv[2], problem.c_str());
    return 1;
  }
  // A short write fails with status 1 without a message.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunFilter(int argc, char** argv) {
  if (argc < 2) return Usage("missing subcommand");
  std::string_view sub = argv[1];
  if (sub == "--help" || sub == "-h" || sub == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (sub == "check") return RunCheck(argc, argv);
  if (sub == "show") return RunShow(argc, argv);
  return Usage("unknown subcommand");
}

}  // namespace

VESK_COMMAND("filter", "check paths against a filter configuration, show one", RunFilter);
