// An owned list of byte strings used by the filter configuration: items are
// private zero-terminated copies, kept in insertion order, duplicates allowed.
#pragma once

#include <cstdint>
#include <string_view>

namespace filter {

struct StringSet {
  char** items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  // A default-constructed set is in the freed state; FilterConfig initialises
  // its sets. The destructor frees.
  StringSet() = default;
  ~StringSet() { Free(); }
  StringSet(const StringSet&) = delete;
  StringSet& operator=(const StringSet&) = delete;

  // Frees any items, then makes room for `n` items (0 means 4). When that
  // room cannot be had the set stays freed and takes no items.
  void Init(uint32_t n);
  // Appends a private copy of `value`; the room doubles when full. Returns 0,
  // or -1 when memory runs out or the set is freed.
  [[nodiscard]] int Append(std::string_view value);
  // Frees every item and the array; all three fields become zero.
  void Free();
  // Frees, initialises with the source's capacity and appends each source
  // item in order. Returns 0, or -1 when memory runs out (then partly filled).
  [[nodiscard]] int CopyFrom(const StringSet& source);

  std::string_view at(uint32_t i) const { return items[i]; }
};

}  // namespace filter
