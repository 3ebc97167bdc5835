// Feeds arbitrary text to the key=value reader, looking up the first key
// of the text and a fixed one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fsutil/key_value_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t eq = text.find('=');
  const std::string_view key = text.substr(0, eq == std::string_view::npos ? 0 : eq);
  std::string value;
  (void)KeyValueTextGet(text, key, &value);
  (void)KeyValueTextGet(text, "vesk_port", &value);
  return 0;
}
