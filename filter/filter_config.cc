// Initialise, free, copy and compare FilterConfig records.
#include "filter/filter_config.h"

#include <cstdlib>
#include <cstring>

namespace filter {
namespace {

// Nulls the pointer after freeing, so a later Free, ReplaceString or destructor run never releases
// the same buffer twice.
void FreeString(char** field) {
  std::free(*field);
  *field = nullptr;
}

bool SameString(const char* a, const char* b) {
  // Two null pointers count as equal, but a null pointer never equals a string, even an empty one.
  // The bytes are compared only when both are set.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Compares the counts first, then the items position by position, so the same items in another
// order make the sets differ. Capacity is never looked at.
bool SameSet(const StringSet& a, const StringSet& b) {
  if (a.count != b.count) return false;
  for (uint32_t i = 0; i < a.count; ++i) {
    if (a.at(i) != b.at(i)) return false;
  }
  return true;
}

}  // namespace

int ReplaceString(char** field, const char* value) {
  char* copy = nullptr;
  // A null value skips the copy, so the field is simply freed and cleared. Otherwise the copy is
  // made before the old buffer is freed, so a failed strdup returns -1 with the field untouched.
  if (value != nullptr) {
    copy = strdup(value);
    if (copy == nullptr) return -1;
  }
  std::free(*field);
  *field = copy;
  return 0;
}

void FilterConfig::Init() {
  // Releasing first means Init on a filled record does not leak its strings and items before the
  // sets are set up again.
  Free();
  // Common and File lists start with room for 4 items, Directory and EA lists with 2. The tests
  // check these capacities.
  common.black_name.Init(4);
  common.black_prefix.Init(4);
  common.black_suffix.Init(4);
  common.black_dir_prefix.Init(4);
  file.black_prefix.Init(4);
  file.black_suffix.Init(4);
  file.black_glob.Init(4);
  file.black_ext.Init(4);
  file.black_name.Init(4);
  directory.black_name.Init(2);
  directory.black_prefix.Init(2);
  directory.black_suffix.Init(2);
  ea.black_ea_name.Init(2);
}

void FilterConfig::Free() {
  // Version and the three limits are reset along with the frees, so a freed record keeps no values
  // from its last load.
  version = FilterVersion{};
  FreeString(&common.black_char);
  common.black_name.Free();
  common.black_prefix.Free();
  common.black_suffix.Free();
  common.black_dir_prefix.Free();
  common.max_length = 0;
  common.max_path = 0;
  FreeString(&file.black_char);
  file.black_prefix.Free();
  file.black_suffix.Free();
  file.black_glob.Free();
  file.black_ext.Free();
  file.black_name.Free();
  file.max_size = 0;
  FreeString(&directory.black_char);
  directory.black_name.Free();
  directory.black_prefix.Free();
  directory.black_suffix.Free();
  ea.black_ea_name.Free();
}

int FilterConfig::CopyFrom(const FilterConfig& source) {
  // Copying a record onto itself returns 0 at once and leaves it as it is.
  if (&source == this) return 0;
  // The four scalar fields cannot fail, so they are copied before any allocation.
  version = source.version;
  common.max_length = source.common.max_length;
  common.max_path = source.common.max_path;
  file.max_size = source.file.max_size;
  int rc = 0;
  // Each lambda records a failure as rc = -1 but lets the remaining fields still be copied. One
  // out-of-memory failure therefore yields a partly filled record rather than an early return.
  auto copy_string = [&rc](char** to, const char* from) {
    if (ReplaceString(to, from) != 0) rc = -1;
  };
  auto copy_set = [&rc](StringSet& to, const StringSet& from) {
    if (to.CopyFrom(from) != 0) rc = -1;
  };
  copy_string(&common.black_char, source.common.black_char);
  copy_set(common.black_name, source.common.black_name);
  copy_set(common.black_prefix, source.common.black_prefix);
  copy_set(common.black_suffix, source.common.black_suffix);
  copy_set(common.black_dir_prefix, source.common.black_dir_prefix);
  copy_string(&file.black_char, source.file.black_char);
  copy_set(file.black_prefix, source.file.black_prefix);
  copy_set(file.black_suffix, source.file.black_suffix);
  copy_set(file.black_glob, source.file.black_glob);
  copy_set(file.black_ext, source.file.black_ext);
  copy_set(file.black_name, source.file.black_name);
  copy_string(&directory.black_char, source.directory.black_char);
  copy_set(directory.black_name, source.directory.black_name);
  copy_set(directory.black_prefix, source.directory.black_prefix);
  copy_set(directory.black_suffix, source.directory.black_suffix);
  copy_set(ea.black_ea_name, source.ea.black_ea_name);
  return rc;
}

bool operator==(const FilterConfig& a, const FilterConfig& b) {
  // The chain stops at the first field that differs. Version numbers and limits are compared as
  // plain integers.
  return a.version.major == b.version.major && a.version.minor == b.version.minor &&
         SameString(a.common.black_char, b.common.black_char) &&
         SameSet(a.common.black_name, b.common.black_name) &&
         SameSet(a.common.black_prefix, b.common.black_prefix) &&
         SameSet(a.common.black_suffix, b.common.black_suffix) &&
         SameSet(a.common.black_dir_prefix, b.common.black_dir_prefix) &&
         a.common.max_length == b.common.max_length && a.common.max_path == b.common.max_path &&
         SameString(a.file.black_char, b.file.black_char) &&
         SameSet(a.file.black_prefix, b.file.black_prefix) &&
         SameSet(a.file.black_suffix, b.file.black_suffix) &&
         SameSet(a.file.black_glob, b.file.black_glob) && SameSet(a.file.black_ext, b.file.black_ext) &&
         SameSet(a.file.black_name, b.file.black_name) && a.file.max_size == b.file.max_size &&
         SameString(a.directory.black_char, b.directory.black_char) &&
         SameSet(a.directory.black_name, b.directory.black_name) &&
         SameSet(a.directory.black_prefix, b.directory.black_prefix) &&
         SameSet(a.directory.black_suffix, b.directory.black_suffix) &&
         SameSet(a.ea.black_ea_name, b.ea.black_ea_name);
}

}  // namespace filter
