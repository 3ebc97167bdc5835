// Growth and ownership of StringSet items (malloc-owned so that running out
// of memory is a result, not an exception).
#include "filter/string_set.h"

#include <cstdlib>
#include <cstring>

namespace filter {

void StringSet::Init(uint32_t n) {
  // Free runs first, so re-initialising releases the old items. If calloc fails, capacity stays
  // zero and Append then refuses every item.
  Free();
  if (n == 0) n = 4;
  items = static_cast<char**>(std::calloc(n, sizeof(char*)));
  if (items != nullptr) capacity = n;
}

int StringSet::Append(std::string_view value) {
  if (capacity == 0) return -1;
  if (count == capacity) {
    // Doubling a capacity above UINT32_MAX / 2 would wrap past 32 bits, so growth stops there and
    // returns -1.
    if (capacity > UINT32_MAX / 2) return -1;
    uint32_t grown = capacity * 2;
    auto* larger = static_cast<char**>(std::realloc(items, sizeof(char*) * grown));
    if (larger == nullptr) return -1;
    items = larger;
    capacity = grown;
  }
  auto* copy = static_cast<char*>(std::malloc(value.size() + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, value.data(), value.size());
  copy[value.size()] = '\0';
  items[count++] = copy;
  return 0;
}

void StringSet::Free() {
  for (uint32_t i = 0; i < count; ++i) std::free(items[i]);
  std::free(items);
  items = nullptr;
  count = 0;
  capacity = 0;
}

int StringSet::CopyFrom(const StringSet& source) {
  // A self-copy returns at once, because Init would free this set's items before the source is
  // read.
  if (&source == this) return 0;
  // Init(0) gives room for 4, so even a freed source yields a usable empty copy. A source with
  // capacity 8 and 5 items is copied without any realloc.
  Init(source.capacity);
  if (capacity == 0) return -1;
  for (uint32_t i = 0; i < source.count; ++i) {
    if (Append(source.at(i)) != 0) return -1;
  }
  return 0;
}

}  // namespace filter
