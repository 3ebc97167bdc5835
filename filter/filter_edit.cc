// Lists keep their order on adds; a removal trades order for O(1).
#include "filter/filter_edit.h"

#include <cstdlib>
#include <cstring>

#include "filter/glob_match.h"

namespace filter {
namespace {

// A length mismatch rules an item out before any byte is folded. The byte loop stops at the first
// pair that still differs after FoldAscii.
bool ContainsFold(const StringSet& set, std::string_view value) {
  for (uint32_t i = 0; i < set.count; ++i) {
    std::string_view item = set.at(i);
    if (item.size() != value.size()) continue;
    bool same = true;
    for (size_t k = 0; k < item.size() && same; ++k) same = FoldAscii(item[k]) == FoldAscii(value[k]);
    if (same) return true;
  }
  return false;
}

// An empty item would block every path as a prefix, suffix or folder prefix
// (and every name without an extension); the parser refuses it too.
int AddItem(StringSet* set, const char* value) {
  if (set == nullptr || value == nullptr || *value == '\0') return -1;
  // A match ignoring case returns 0 without adding, so the spelling stored first stays: "TMP" is
  // kept when "tmp" follows.
  if (ContainsFold(*set, value)) return 0;
  return set->Append(value);
}

}  // namespace

int AddToCommon(FilterConfig& config, int kind, const char* value) {
  FilterCommon& c = config.common;
  switch (kind) {
    // A null value is refused here because ReplaceString would take it as a request to clear the
    // field. An empty string is accepted and copied.
    case kItemChars: return value == nullptr ? -1 : ReplaceString(&c.black_char, value);
    case kItemPrefix: return AddItem(&c.black_prefix, value);
    case kItemSuffix: return AddItem(&c.black_suffix, value);
    case kItemName: return AddItem(&c.black_name, value);
    case kItemDirPrefix: return AddItem(&c.black_dir_prefix, value);
    // Ext and Glob kinds are accepted only by File, so Common refuses them like any unknown kind.
    default: return -1;
  }
}

int AddToFile(FilterConfig& config, int kind, const char* value) {
  FilterFile& f = config.file;
  switch (kind) {
    case kItemChars: return value == nullptr ? -1 : ReplaceString(&f.black_char, value);
    case kItemPrefix: return AddItem(&f.black_prefix, value);
    case kItemSuffix: return AddItem(&f.black_suffix, value);
    case kItemName: return AddItem(&f.black_name, value);
    case kItemExt: return AddItem(&f.black_ext, value);
    case kItemGlob: return AddItem(&f.black_glob, value);
    default: return -1;
  }
}

int AddToDirectory(FilterConfig& config, int kind, const char* value) {
  FilterDirectory& d = config.directory;
  switch (kind) {
    case kItemChars: return value == nullptr ? -1 : ReplaceString(&d.black_char, value);
    case kItemPrefix: return AddItem(&d.black_prefix, value);
    case kItemSuffix: return AddItem(&d.black_suffix, value);
    case kItemName: return AddItem(&d.black_name, value);
    default: return -1;
  }
}

int RemoveFromCommon(FilterConfig& config, int kind, const char* value) {
  StringSet* set = nullptr;
  switch (kind) {
    case kItemPrefix: set = &config.common.black_prefix; break;
    case kItemSuffix: set = &config.common.black_suffix; break;
    case kItemName: set = &config.common.black_name; break;
    case kItemDirPrefix: set = &config.common.black_dir_prefix; break;
    default: return -1;
  }
  // The kind is checked before the value, so an unknown kind returns -1 even with a null value.
  if (value == nullptr) return -1;
  for (uint32_t i = 0; i < set->count; ++i) {
    // Comparison is exact and case-sensitive, unlike the case-folding check in the adds.
    if (std::strcmp(set->items[i], value) != 0) continue;
    std::free(set->items[i]);
    // Swap-remove: with a, b, c, d, removing b puts d in slot 1, giving a, d, c. When the match is
    // the last item, it is moved onto itself and then cleared.
    set->items[i] = set->items[set->count - 1];
    set->items[--set->count] = nullptr;
    // Only the first match is removed; later equal items stay.
    break;
  }
  return 0;
}

int SetFilterLimit(FilterConfig& config, int kind, uint64_t value) {
  switch (kind) {
    // Any value is stored as given, 0 included.
    case kLimitLength: config.common.max_length = value; return 0;
    case kLimitPathLength: config.common.max_path = value; return 0;
    case kLimitSize: config.file.max_size = value; return 0;
    default: return -1;
  }
}

}  // namespace filter
