// Fuzzes the filter configuration parser. Whatever a parse stored, even up
// to an error, must write out as text that reads back cleanly and writes out
// the same again, unless the writer refuses it; the checks must accept any
// record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "filter/blacklist_check.h"
#include "filter/filter_parser.h"
#include "filter/filter_writer.h"
#include "filter/glob_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const filter::FilterParseOptions silent{nullptr, nullptr};

  filter::FilterConfig config;
  (void)filter::ParseFilterText(text, vesk_filter_schema, config, silent);

  // A record holding a value too long to read back is refused, not cut.
  std::string written;
  if (filter::FormatFilterConfig(config, &written) == 0) {
    filter::FilterConfig reread;
    if (filter::ParseFilterText(written, vesk_filter_schema, reread, silent) != filter::kParsed) std::abort();
    std::string again;
    if (filter::FormatFilterConfig(reread, &again) != 0 || again != written) std::abort();
  }

  const std::string path = "/" + std::string(text.substr(0, 600));
  (void)filter::CheckFilePath(config, path);
  (void)filter::CheckDirPath(config, path);
  (void)filter::CheckFilePath(config, "/volume/share/folder/name.ext");
  (void)filter::CheckDirPath(config, "/volume/share/@eaDir/x");
  for (uint32_t i = 0; i < config.file.black_glob.count; ++i) {
    (void)filter::GlobMatch(config.file.black_glob.at(i), text.substr(0, 512));
  }
  return 0;
}
