// The table that drives the filter configuration parser: sections, their
// keys, each key's value kind and the FilterConfig field it sets. Exported
// as vesk_filter_schema so that every program of the package reads the same
// keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace filter {

enum FilterValueKind : int32_t {
  kKindInt32 = 0,
  kKindInt64 = 1,
  kKindString = 2,
  kKindStringSet = 3,
};

struct FilterSchemaKey {
  const char* name;
  int32_t kind;     // a FilterValueKind
  uint32_t offset;  // of the field, from the start of the section's fields
};

struct FilterSchemaSection {
  const char* name;
  uint32_t offset;  // of the section's first field in FilterConfig
  uint32_t key_count;
  FilterSchemaKey keys[64];
};

struct FilterSchema {
  uint32_t header_major;  // 1; not consulted by the parser
  uint32_t header_minor;  // 0; not consulted by the parser
  uint32_t section_count;
  FilterSchemaSection sections[32];
};

}  // namespace filter

extern "C" const filter::FilterSchema vesk_filter_schema;
