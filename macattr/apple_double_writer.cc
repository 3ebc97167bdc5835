// Writing MacAttribute out as an AppleDouble file or as one of the two side
// files. The header is built and checked before the file is opened, so a list
// the container cannot represent never truncates an existing file.
#include <cerrno>
#include <cstring>

#include "fsutil/logger.h"
#include "macattr/file_converter.h"
#include "macattr/hex_dump.h"
#include "macattr/stdio_file.h"

namespace {

// BuildHeader fills m_header from the attribute list, Finder information and fork, working out
// every offset and length of the layout and rejecting what the header fields cannot hold.
// WriteParts then opens the file and writes the header, the attribute header when there are
// attributes, the entries, the values and the fork, in that order. The three public writers differ
// only in the filler, attribute list, Finder information and fork they hand to WriteParts.
// WriteAttributes takes its first value offset from m_header.attr.data_start, so BuildHeader must
// run first on the same list.
constexpr char kComponent[] = "adouble_debug";
// Each filler is 16 characters; BuildHeader copies exactly the 16 bytes of the header field,
// leaving out the terminating zero, and the static_assert keeps that copy inside the array.
constexpr char kMacFiller[] = "Mac OS X        ";
constexpr char kResourceForkFiller[] = "CORVANTA        ";
static_assert(sizeof kMacFiller == 17 && sizeof kResourceForkFiller == 17);

// Size of the entry of a name of `name_length` bytes: the 11 fixed bytes, the
// name, its zero byte, rounded up to a multiple of 4.
uint32_t EntrySize(size_t name_length) { return static_cast<uint32_t>((name_length + 15) & ~size_t{3}); }

}  // namespace

// Skipped attributes take no space anywhere. Worked example: one attribute named "abc" with a
// 10-byte value gives entry_total 16 and value_total 10, so total_size 146, data_start 136,
// data_length 10, entry1.length 96 and the fork at offset 146.
int AppleDoubleConverter::BuildHeader(const char* filler, const AttributeList& attributes, const uint8_t* finder_info,
                                      const ResourceFork& resource_fork) {
  m_header.Reset();
  std::memcpy(m_header.filler, filler, sizeof m_header.filler);
  m_header.magic = kAppleDoubleMagic;
  m_header.version = kAppleDoubleVersion;
  m_header.num_entries = 2;
  m_header.entry1.type = kFinderInfoEntryId;
  m_header.entry1.offset = kFinderInfoOffset;
  m_header.entry2.type = kResourceForkEntryId;
  m_header.attr.magic = kAttrMagic;
  m_header.attr.debug_tag = 0;

  // The sums are 64-bit so the check below sees totals that would overflow the 32-bit header
  // fields.
  uint64_t count = 0, entry_total = 0, value_total = 0;
  for (const ExtendedAttribute& a : attributes) {
    if (m_filter->ShouldSkip(a.name())) {
      TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): skipping extended attributes '%s'\n", a.name().c_str());
      continue;
    }
    if (a.name().size() > kMaxAttrNameLength) {
      // The length byte would wrap and the file would not read back.
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): extended attribute name of %zu bytes is longer than %zu: '%s'\n",
                 a.name().size(), kMaxAttrNameLength, a.name().c_str());
      return -1;
    }
    ++count;
    entry_total += EntrySize(a.name().size());
    value_total += a.size();
  }
  const uint64_t total_size = kAttrEntriesOffset + entry_total + value_total;
  // num_attrs is 16 bits and total_size 32 bits; past either limit the file could not describe its
  // own layout.
  if (count > UINT16_MAX || total_size > UINT32_MAX) {
    TESS_ERROR(kComponent, "[ERROR] file-converter(%d): %llu extended attributes of %llu bytes do not fit the file\n",
               static_cast<unsigned long long>(count), static_cast<unsigned long long>(value_total));
    return -1;
  }
  // With no attributes the Finder information entry is exactly 32 bytes, which the reader takes as
  // having no attribute block, and the fork starts right after the 82-byte header.
  if (count == 0) {
    m_header.entry1.length = kFinderInfoSize;
    m_header.entry2.offset = kAppleDoubleHeaderSize;
    TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): no extended attributes, finder info will be 32 bytes\n");
  } else {
    m_header.attr.num_attrs = static_cast<uint16_t>(count);
    m_header.attr.total_size = static_cast<uint32_t>(total_size);
    m_header.attr.data_start = static_cast<uint32_t>(kAttrEntriesOffset + entry_total);
    m_header.attr.data_length = static_cast<uint32_t>(value_total);
    // The Finder information entry runs from byte 50 to the end of the values, covering the
    // attribute header, entries and values.
    m_header.entry1.length = m_header.attr.total_size - kFinderInfoOffset;
    m_header.entry2.offset = m_header.attr.total_size;
    TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): with extended attributes, finder info size = %ubytes\n",
               m_header.entry1.length);
  }
  // A fork of size 0 gives entry2 length 0, which the reader turns into an empty fork.
  m_header.entry2.length = resource_fork.size();
  std::memcpy(m_header.finfo, finder_info, sizeof m_header.finfo);
  return 0;
}

// Writes all entries first, then all values in the same order, so each entry's offset is where its
// value lands: it starts at data_start and advances by each value length. Both loops and
// BuildHeader must skip the same names; a ShouldSkip answer that changed between calls would break
// that match. A zero-length value gets the current offset and takes no bytes.
int AppleDoubleConverter::WriteAttributes(FILE* fp, const AttributeList& attributes) {
  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): writing extended attribute\n");
  uint32_t value_offset = m_header.attr.data_start;
  for (const ExtendedAttribute& a : attributes) {
    if (m_filter->ShouldSkip(a.name())) continue;
    AttrEntry entry;
    entry.offset = value_offset;
    entry.length = static_cast<uint32_t>(a.size());
    entry.flags = 0;
    // The length counts the zero byte; BuildHeader's limit on name size keeps this one-byte field
    // from wrapping.
    entry.namelen = static_cast<uint8_t>(a.name().size() + 1);
    const size_t entry_size = (entry.namelen + 14) & ~3;
    TESS_DEBUG(kComponent,
               "[DEBUG] file-converter(%d): writing extended attribute '%s' ... (entry length = %zd, name length = "
               "%zd, data length %zd)\n",
               a.name().c_str(), static_cast<ssize_t>(entry_size), static_cast<ssize_t>(entry.namelen),
               static_cast<ssize_t>(a.size()));
    if (WriteAttrEntry(fp, entry) < 0) return -1;
    const size_t written = std::fwrite(a.name().c_str(), 1, entry.namelen, fp);  // with its zero byte
    if (written != entry.namelen) {
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): fwrite(length = %zd): only %zd bytes written (%s)\n",
                 static_cast<ssize_t>(entry.namelen), static_cast<ssize_t>(written), std::strerror(errno));
      return -1;
    }
    // Zero bytes fill the entry to its rounded size: for "abc" namelen is 4 and entry_size 16, so
    // one padding byte follows the 11 + 4 bytes.
    for (size_t i = kAttrEntryFixedSize + entry.namelen; i < entry_size; ++i) {
      if (std::fputc(0, fp) == EOF) {
        TESS_ERROR(kComponent, "[ERROR] file-converter(%d): fwrite: (%s)\n", std::strerror(errno));
        return -1;
      }
    }
    value_offset += entry.length;
  }
  for (const ExtendedAttribute& a : attributes) {
    if (m_filter->ShouldSkip(a.name()) || a.size() == 0) continue;
    if (std::fwrite(a.value().data(), 1, a.size(), fp) != a.size()) {
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): fwrite(length = %zd): %s\n", static_cast<ssize_t>(a.size()),
                 std::strerror(errno));
      return -1;
    }
    LogHexDump(a.value().data(), a.size());
  }
  return 0;
}

int AppleDoubleConverter::WriteParts(const std::string& path, const char* filler, const AttributeList& attributes,
                                     const uint8_t* finder_info, const ResourceFork& resource_fork) {
  // The header must be complete before writing starts, because WriteADHeader already needs the
  // final entry lengths and offsets.
  if (BuildHeader(filler, attributes, finder_info, resource_fork) < 0) return -1;
  StdioFile file;
  if (file.Open(path, "wb") < 0) return -1;
  FILE* fp = file.stream();

  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): writing apple double file header\n");
  if (WriteADHeader(fp, m_header) < 0) return -1;
  LogHexDump(m_header.finfo, sizeof m_header.finfo);
  // The reader uses this same test to decide whether an attribute block follows. BuildHeader sets
  // entry1 length to 32 only with no attributes and to at least 82 otherwise, so the attribute
  // header is written exactly when attributes were found.
  if (m_header.entry1.length >= kFinderInfoSize + 1) {
    TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): writing attribute header\n");
    if (WriteAttrHeader(fp, m_header.attr) < 0) return -1;
  }
  if (WriteAttributes(fp, attributes) < 0) return -1;

  if (!resource_fork.IsEmpty()) {
    TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): writing resource fork: %zd bytes\n",
               static_cast<ssize_t>(resource_fork.size()));
    if (std::fwrite(resource_fork.data(), 1, resource_fork.size(), fp) != resource_fork.size()) {
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): failed to write resource fork\n");
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): fwrite(length = %zd): %s\n",
                 static_cast<ssize_t>(resource_fork.size()), std::strerror(errno));
      return -1;
    }
    LogHexDump(resource_fork.data(), resource_fork.size());
  }
  // Write errors still held in the stream's buffer come out here instead of going unreported.
  if (std::fflush(fp) != 0) {
    TESS_ERROR(kComponent, "[ERROR] file-converter(%d): can't flush\n");
    return -1;
  }
  return 0;
}

int AppleDoubleConverter::WriteAppleDouble(const std::string& path, const MacAttribute& in) {
  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): writing apple double file to '%s'\n", path.c_str());
  return WriteParts(path, kMacFiller, in.attributes(), in.finder_info().data(), in.resource_fork());
}

int AppleDoubleConverter::WriteEAStreamFile(const std::string& path, const AttributeList& in) {
  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): writing eastream file to '%s'\n", path.c_str());
  // The attribute side file carries zeroed Finder information and no fork, so its entry2 length is
  // 0.
  const uint8_t zeros[FinderInfo::kSize] = {};
  const ResourceFork no_fork;
  return WriteParts(path, kMacFiller, in, zeros, no_fork);
}

int AppleDoubleConverter::WriteResourceForkFile(const std::string& path, const MacAttribute& in) {
  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): writing resource fork file to '%s'\n", path.c_str());
  // An empty list makes BuildHeader take the no-attribute layout, the 82-byte header followed
  // directly by the fork.
  return WriteParts(path, kResourceForkFiller, AttributeList(), in.finder_info().data(), in.resource_fork());
}
