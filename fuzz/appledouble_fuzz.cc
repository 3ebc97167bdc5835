// Reads arbitrary bytes as an AppleDouble file. Whatever the input says, the
// reader must stay within the file (no value or fork larger than the input)
// and what it accepts must write out and read back unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fsutil/logger.h"
#include "macattr/file_converter.h"

namespace {

bool Same(const MacAttribute& a, const MacAttribute& b) {
  if (a.Count() != b.Count()) return false;
  for (size_t i = 0; i < a.Count(); ++i) {
    if (a.attributes()[i].name() != b.attributes()[i].name()) return false;
    if (a.attributes()[i].value() != b.attributes()[i].value()) return false;
  }
  const std::string fa(reinterpret_cast<const char*>(a.resource_fork().data()), a.resource_fork().size());
  const std::string fb(reinterpret_cast<const char*>(b.resource_fork().data()), b.resource_fork().size());
  return fa == fb && std::equal(a.finder_info().data(), a.finder_info().data() + FinderInfo::kSize,
                                b.finder_info().data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Logger::log_level["adouble_debug"] = 0;  // silence: failures are the expected outcome
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int in = memfd_create("appledouble", 0);
  const int out = memfd_create("written", 0);
  if (in < 0 || out < 0) abort();
  if (size > 0 && write(in, data, size) != static_cast<ssize_t>(size)) abort();
  const std::string in_path = "/proc/self/fd/" + std::to_string(in);
  const std::string out_path = "/proc/self/fd/" + std::to_string(out);

  AppleDoubleConverter converter;
  converter.SetFilter(std::make_unique<KeepAllFilter>());
  MacAttribute m;
  if (converter.ReadAppleDouble(in_path, &m) == 0) {
    size_t values = 0;
    for (const ExtendedAttribute& a : m.attributes()) values += a.size();
    if (values > size || m.resource_fork().size() > size) abort();
    // A name of 255 bytes without its zero byte can be read but not written.
    bool writable = true;
    for (const ExtendedAttribute& a : m.attributes()) writable = writable && a.name().size() <= kMaxAttrNameLength;
    const int rc = converter.WriteAppleDouble(out_path, m);
    if (rc != (writable ? 0 : -1)) abort();
    MacAttribute back;
    if (writable && (converter.ReadAppleDouble(out_path, &back) != 0 || !Same(m, back))) abort();
  }
  // The default filter reads the same input without trouble too.
  AppleDoubleConverter filtered;
  MacAttribute f;
  (void)filtered.ReadAppleDouble(in_path, &f);  // either outcome is fine; crashes are not
  close(in);
  close(out);
  return 0;
}
