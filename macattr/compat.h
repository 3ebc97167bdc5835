// The AppleDouble version 2 container as this system reads and writes it: the
// in-memory header record and the record-level operations that move each
// field between that record and a stdio stream, big-endian, one field at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Fixed values of the container.
inline constexpr uint32_t kAppleDoubleMagic = 0x00051607;
inline constexpr uint32_t kAppleDoubleVersion = 0x00020000;
inline constexpr uint32_t kAttrMagic = 0x41545452;  // "ATTR"
inline constexpr uint32_t kFinderInfoEntryId = 9;
inline constexpr uint32_t kResourceForkEntryId = 2;
inline constexpr uint32_t kFinderInfoOffset = 50;
inline constexpr uint32_t kFinderInfoSize = 32;
inline constexpr uint32_t kAppleDoubleHeaderSize = 82;    // through the Finder information
inline constexpr uint32_t kAttrEntriesOffset = 120;       // first attribute entry
inline constexpr uint32_t kAttrEntryFixedSize = 11;       // offset, length, flags, namelen

// One entry descriptor of the container's entry table.
struct ADEntry {
  uint32_t type = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// The extended-attribute block header that follows the Finder information.
struct AttrHeader {
  uint16_t pad = 0;
  uint32_t magic = 0;
  uint32_t debug_tag = 0;
  uint32_t total_size = 0;
  uint32_t data_start = 0;
  uint32_t data_length = 0;
  uint8_t reserved[12] = {};
  uint16_t flags = 0;
  uint16_t num_attrs = 0;
};

// One attribute entry; `name` is held apart from the fixed fields and is
// read and written by the file converter.
struct AttrEntry {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint16_t flags = 0;
  uint8_t namelen = 0;
  std::string name;
};

// The whole header of an AppleDouble file. `entry1` is the Finder
// information entry and `entry2` the resource fork entry.
struct AppleDoubleHeader {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint8_t filler[16] = {};
  uint16_t num_entries = 0;
  ADEntry entry1;
  ADEntry entry2;
  uint8_t finfo[32] = {};
  AttrHeader attr;
  std::vector<AttrEntry> entries;  // the kept attribute entries, in file order

  // Zeroes every field and empties the entry list.
  void Reset();
};

// Record operations at the stream's current position. Each returns 0, or -1
// after logging the first field that could not be read or written; the
// stream position is then undefined. Reads log every field at debug level.

// magic, version, filler, num_entries, both entry descriptors in file order
// and the 32 Finder information bytes: 82 bytes.
[[nodiscard]] int ReadADHeader(FILE* fp, AppleDoubleHeader* header);
[[nodiscard]] int WriteADHeader(FILE* fp, const AppleDoubleHeader& header);
// type, offset, length: 12 bytes.
[[nodiscard]] int ReadADEntry(FILE* fp, ADEntry* entry);
[[nodiscard]] int WriteADEntry(FILE* fp, const ADEntry& entry);
// pad through num_attrs: 38 bytes.
[[nodiscard]] int ReadAttrHeader(FILE* fp, AttrHeader* header);
[[nodiscard]] int WriteAttrHeader(FILE* fp, const AttrHeader& header);
// offset, length, flags, namelen: 11 bytes; the name is not touched.
[[nodiscard]] int ReadAttrEntry(FILE* fp, AttrEntry* entry);
[[nodiscard]] int WriteAttrEntry(FILE* fp, const AttrEntry& entry);
