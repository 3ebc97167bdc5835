// Fuzzes the platform's readers of key=value sections and fields: the shares
// file ("[name]" sections of key=value lines) and the escaped fields of the
// mount table. Every share read has a name and an absolute path; a decoded
// field is never longer than its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/mount_table.h"
#include "platform/shares.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<OrvaShare> shares;
  if (ParseSharesConf(text, &shares) == 0) {
    for (const OrvaShare& s : shares) {
      if (s.name.empty() || s.path.empty() || s.path.front() != '/') std::abort();
    }
  }
  if (DecodeMountField(text).size() > text.size()) std::abort();
  return 0;
}
