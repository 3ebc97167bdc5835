// Reading AppleDouble files and side files into MacAttribute. Every length and
// offset the file gives is checked against the file's size before anything is
// allocated for it, so a damaged file fails cleanly instead of exhausting memory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"
#include "macattr/file_converter.h"
#include "macattr/hex_dump.h"
#include "macattr/stdio_file.h"

namespace {

// ReadParts drives every read. It opens the file and reads the 82-byte header through the stdio
// stream. When the Finder information entry is longer than 32 bytes, it also reads the attribute
// header and entries that way. It then fetches each attribute value and the resource fork through
// the descriptor with PositionedRead. The parsed header and kept entries live in m_header, shared
// by all the read methods. The three public readers each fill a local Parts through ReadParts and
// move only the pieces they need into the caller's object, appending attributes rather than
// replacing them.
constexpr char kComponent[] = "adouble_debug";

// Owns the bytes PositionedRead fetched; size is the count actually read, which can be less than
// the length asked for.
struct ReadBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// Reads up to `length` bytes at `offset`, never more than the file holds, so
// that the allocation is bounded by the file's size. Returns the byte count
// read, or -1 (logged, except for an allocation failure).
ssize_t PositionedRead(int fd, uint64_t offset, uint32_t length, uint64_t file_size, ReadBuffer* out) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    TESS_ERROR(kComponent, "[ERROR] file-converter(%d): lseek(offset = %llu): %s\n",
               static_cast<unsigned long long>(offset), std::strerror(errno));
    return -1;
  }
  // The count is clipped to what lies past offset: with file_size 100, offset 90 and length 50 it
  // is 10; an offset of 100 or more gives 0 and the loop below does not run.
  const size_t want = offset >= file_size ? 0 : static_cast<size_t>(std::min<uint64_t>(length, file_size - offset));
  // One byte is allocated when want is 0, so the buffer exists even for an empty read while size
  // stays 0.
  out->bytes.reset(new (std::nothrow) uint8_t[want == 0 ? 1 : want]);
  if (!out->bytes) return -1;
  size_t got = 0;
  // The loop keeps reading after short reads until want bytes are in or a read returns 0.
  while (got < want) {
    const ssize_t n = fs_read(fd, out->bytes.get() + got, want - got);
    if (n < 0) {
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): read(offset = %llu, length = %zd): read %zd bytes (%s)\n",
                 static_cast<unsigned long long>(offset), static_cast<ssize_t>(length), n, std::strerror(errno));
      return -1;
    }
    if (n == 0) break;  // the file shrank under us
    got += static_cast<size_t>(n);
  }
  out->size = got;
  return static_cast<ssize_t>(got);
}

// Tells a stream error, reported with errno's text, apart from a plain end of file when an fread
// comes up short.
const char* StreamError(FILE* fp) { return std::ferror(fp) ? std::strerror(errno) : "end of file"; }

// The entry table is looked up by id: some writers list the resource fork
// first. An entry whose id is neither falls back to its position.
void ArrangeEntriesById(AppleDoubleHeader* h) {
  // Copies are taken first because entry1 and entry2 are overwritten from e below. Tracing: types
  // (2, 9) give finfo 1 and fork 0, so the entries swap; two unknown types give finfo 0 and fork
  // 1, keeping file order; two entries both of type 9 also give 0 and 1. In every case finfo and
  // fork end as the two different indices 0 and 1.
  const ADEntry e[2] = {h->entry1, h->entry2};
  int finfo = e[0].type == kFinderInfoEntryId ? 0 : e[1].type == kFinderInfoEntryId ? 1 : -1;
  int fork = (e[0].type == kResourceForkEntryId && finfo != 0)   ? 0
             : (e[1].type == kResourceForkEntryId && finfo != 1) ? 1
                                                                 : -1;
  if (finfo < 0) finfo = fork == 0 ? 1 : 0;
  if (fork < 0) fork = 1 - finfo;
  h->entry1 = e[finfo];
  h->entry2 = e[fork];
}

// One attribute entry with its name and padding.
int ReadOneAttrEntry(FILE* fp, AttrEntry* entry) {
  if (ReadAttrEntry(fp, entry) < 0) return -1;
  if (entry->namelen == 0) {
    // Even an empty name has its terminating zero byte.
    TESS_ERROR(kComponent, "[ERROR] file-converter(%d): attribute entry with name length 0\n");
    return -1;
  }
  // namelen is a single byte, so at most 255 name bytes are read and name[namelen] stays inside
  // this 257-byte buffer.
  char name[256 + 1];
  if (std::fread(name, 1, entry->namelen, fp) != entry->namelen) {
    TESS_ERROR(kComponent, "[ERROR] file-converter(%d): fread(length = %u): %s\n", entry->namelen, StreamError(fp));
    return -1;
  }
  name[entry->namelen] = '\0';
  // The entry is 11 fixed bytes plus the name, rounded up to a multiple of 4: namelen 5 gives 19 &
  // ~3 = 16 and no padding; namelen 6 gives 20 and 3 padding bytes. Padding is therefore 0 to 3
  // bytes, so the loop below runs at most once.
  const ssize_t entry_size = (entry->namelen + 14) & ~3;
  ssize_t padding = entry_size - static_cast<ssize_t>(kAttrEntryFixedSize) - entry->namelen;
  if (padding > 0) {
    TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): skip %zd padding bytes after name\n", padding);
    while (padding > 0) {
      char discard[4];
      const ssize_t piece = std::min<ssize_t>(padding, sizeof discard);
      const ssize_t n = static_cast<ssize_t>(std::fread(discard, 1, piece, fp));
      if (n != piece) {
        TESS_ERROR(kComponent, "[ERROR] file-converter(%d): fread(length = %zd): only %zd bytes read (%s)\n", piece, n,
                   StreamError(fp));
        TESS_ERROR(kComponent, "[ERROR] file-converter(%d): failed to discard %zd bytes\n", padding);
        return -1;
      }
      padding -= piece;
    }
  }
  entry->name = name;  // up to the first zero byte
  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): get attribute entry, name = '%s'\n", entry->name.c_str());
  return 0;
}

}  // namespace

// Reads num_attrs entries from where ReadAttrHeader left the stream. Entries the filter rejects
// are still read in full so the stream stays on the next entry, but they are not stored;
// m_header.entries holds only the kept ones, and ReadValues fetches values for those alone. One
// malformed entry fails the whole read.
int AppleDoubleConverter::ReadAttrEntries(FILE* fp) {
  // A 16-bit count: at most 65535 rounds, each consuming at least 12 bytes.
  for (uint32_t i = 0; i < m_header.attr.num_attrs; ++i) {
    AttrEntry entry;
    if (ReadOneAttrEntry(fp, &entry) < 0) {
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): failed to read attribute entry\n");
      return -1;
    }
    if (m_filter->ShouldSkip(entry.name)) {
      TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): skipping extended attribute '%s'\n", entry.name.c_str());
      continue;
    }
    m_header.entries.push_back(std::move(entry));
  }
  return 0;
}

// Returns -1 as soon as one value cannot be read in full, leaving the attributes pushed so far in
// out.
int AppleDoubleConverter::ReadValues(int fd, uint64_t file_size, AttributeList* out) {
  // Values lie in the file side by side, so together they never exceed it;
  // this bounds what entries pointing at the same bytes can make us allocate.
  uint64_t value_total = 0;
  for (const AttrEntry& entry : m_header.entries) {
    ExtendedAttribute attribute(entry.name);
    // A zero-length value becomes an empty attribute without touching the file and adds nothing to
    // value_total.
    if (entry.length == 0) {
      TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): reading extended attribute: name = '%s', length = 0 bytes\n",
                 entry.name.c_str());
      out->push_back(std::move(attribute));
      continue;
    }
    value_total += entry.length;
    // Two entries of 600 bytes in a 1000-byte file fail here on the second, even when both point
    // at the same offset.
    if (value_total > file_size) {
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): attribute values claim %llu bytes, the file has %llu\n",
                 static_cast<unsigned long long>(value_total), static_cast<unsigned long long>(file_size));
      return -1;
    }
    ReadBuffer value;
    const ssize_t n = PositionedRead(fd, entry.offset, entry.length, file_size, &value);
    if (n < 0) return -1;
    // A value cut short by the end of the file is an error, unlike the resource fork below, which
    // is kept truncated.
    if (static_cast<uint64_t>(n) < entry.length) {
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): expect %u bytes but only %u bytes are available\n",
                 entry.length, static_cast<unsigned>(n));
      return -1;
    }
    if (attribute.SetValue(value.bytes.get(), value.size) < 0) return -1;
    TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): reading extended attribute: name = '%s', length = %u bytes\n",
               entry.name.c_str(), entry.length);
    LogHexDump(value.bytes.get(), value.size);
    out->push_back(std::move(attribute));
  }
  return 0;
}

// Reads the fork described by entry2, which ArrangeEntriesById has already chosen. A fork running
// past the end of the file is only warned about: with length 500 and 300 bytes left after its
// offset, the fork becomes those 300 bytes.
int AppleDoubleConverter::ReadResourceFork(int fd, uint64_t file_size, ResourceFork* out) {
  const ADEntry& entry = m_header.entry2;
  if (entry.length == 0) {
    TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): reading resource fork: 0 bytes\n");
    out->Clear();
    return 0;
  }
  ReadBuffer fork;
  const ssize_t n = PositionedRead(fd, entry.offset, entry.length, file_size, &fork);
  if (n < 0) return -1;
  if (static_cast<uint64_t>(n) < entry.length) {
    TESS_WARNING(kComponent, "[WARNING] file-converter(%d): expect %u bytes but only %u bytes are available\n",
                 entry.length, static_cast<unsigned>(n));
  }
  if (out->Set(fork.bytes.get(), fork.size) < 0) return -1;
  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): reading resource fork: %u bytes\n", static_cast<unsigned>(n));
  LogHexDump(fork.bytes.get(), fork.size);
  return 0;
}

int AppleDoubleConverter::ReadParts(const std::string& path, Parts* parts) {
  // Reset comes first because ReadAttrEntries appends to m_header.entries, which would otherwise
  // keep entries from an earlier file.
  m_header.Reset();
  StdioFile file;
  if (file.Open(path, "rb") < 0) return -1;
  struct stat st;
  if (fstat(file.fd(), &st) != 0) {
    TESS_ERROR(kComponent, "[ERROR] file-converter(%d): fstat(%s): %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  // This size bounds every later allocation and the running total in ReadValues.
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);

  if (ReadADHeader(file.stream(), &m_header) < 0) {
    TESS_ERROR(kComponent, "[ERROR] file-converter(%d): failed to read applue double header\n");
    return -1;
  }
  // Runs before the length test below so entry1 is the Finder information entry whatever order the
  // file lists them in.
  ArrangeEntriesById(&m_header);
  // A Finder information entry longer than 32 bytes means an attribute block follows. Its 38-byte
  // header is read at the stream position right after the 82-byte header, so the entries start at
  // byte 120.
  if (m_header.entry1.length >= kFinderInfoSize + 1) {
    if (ReadAttrHeader(file.stream(), &m_header.attr) < 0) {
      TESS_ERROR(kComponent, "[ERROR] file-converter(%d): failed to read attribute header\n");
      return -1;
    }
    if (ReadAttrEntries(file.stream()) < 0) return -1;
  }

  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): reading finder info...\n");
  LogHexDump(m_header.finfo, sizeof m_header.finfo);
  if (parts->finder_info.Set(m_header.finfo, sizeof m_header.finfo) < 0) return -1;
  // Values and fork are read through the descriptor with lseek only after every stream read above
  // has finished.
  if (ReadValues(file.fd(), file_size, &parts->attributes) < 0) return -1;
  return ReadResourceFork(file.fd(), file_size, &parts->resource_fork);
}

int AppleDoubleConverter::ReadAppleDouble(const std::string& path, MacAttribute* out) {
  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): reading apple double file from '%s'\n", path.c_str());
  Parts parts;
  if (ReadParts(path, &parts) < 0) return -1;
  // Only the first FinderInfo::kSize bytes are copied; the attributes join whatever out already
  // holds.
  if (out->finder_info().Set(parts.finder_info.data(), FinderInfo::kSize) < 0) return -1;
  if (out->resource_fork().Set(parts.resource_fork.data(), parts.resource_fork.size()) < 0) return -1;
  for (ExtendedAttribute& a : parts.attributes) out->attributes().push_back(std::move(a));
  return 0;
}

int AppleDoubleConverter::ReadEAStreamFile(const std::string& path, AttributeList* out) {
  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): reading eastream from '%s'\n", path.c_str());
  Parts parts;
  if (ReadParts(path, &parts) < 0) return -1;
  // Finder information and fork are read and checked but dropped; only the attributes are passed
  // on.
  for (ExtendedAttribute& a : parts.attributes) out->push_back(std::move(a));
  return 0;
}

int AppleDoubleConverter::ReadResourceForkFile(const std::string& path, MacAttribute* out) {
  TESS_DEBUG(kComponent, "[DEBUG] file-converter(%d): reading resource fork from '%s'\n", path.c_str());
  Parts parts;
  if (ReadParts(path, &parts) < 0) return -1;
  if (out->finder_info().Set(parts.finder_info.data(), FinderInfo::kSize) < 0) return -1;
  // Attributes found in the file are dropped; the result of the fork's Set is returned as is.
  return out->resource_fork().Set(parts.resource_fork.data(), parts.resource_fork.size());
}
