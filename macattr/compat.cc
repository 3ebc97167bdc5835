// Field-by-field reading and writing of the AppleDouble records. Every field
// is one fread or fwrite of its exact size, so a short file is reported by
// the name of the first field that is missing.
#include "macattr/compat.h"

#include "fsutil/logger.h"

namespace {

// ReadBytes and WriteArray are the only code here that touches the stream; ReadArray, ReadNumber
// and WriteNumber build on them, adding byte order and debug logging. Each record function calls
// these helpers in the field order of the file, so the order of calls is the layout itself: moving
// or dropping one shifts every later field. Numbers go most significant byte first on both sides,
// independent of the host's byte order, and each record function stops at the first field that
// fails.
constexpr char kComponent[] = "adouble_debug";

// A short read counts as failure whether it comes from an error or from end of file; the two are
// not told apart here.
int ReadBytes(FILE* fp, const char* field, void* out, size_t size) {
  if (std::fread(out, 1, size, fp) != size) {
    TESS_ERROR(kComponent, "[ERROR] compat(%d): can't read %s\n", field);
    return -1;
  }
  return 0;
}

// A byte-array field: its contents are not shown in the debug line.
int ReadArray(FILE* fp, const char* field, void* out, size_t size) {
  if (ReadBytes(fp, field, out, size) < 0) return -1;
  TESS_DEBUG(kComponent, "[DEBUG] compat(%d): reading %s ... \n", field);
  return 0;
}

// Builds the value most significant byte first: bytes 0x01, 0x02 read into a uint16_t give 0x0102,
// which is 258. For the one-byte namelen the loop runs once.
template <typename T>
int ReadNumber(FILE* fp, const char* field, T* out) {
  uint8_t bytes[sizeof(T)];
  if (ReadBytes(fp, field, bytes, sizeof bytes) < 0) return -1;
  T value = 0;
  for (uint8_t b : bytes) value = static_cast<T>((value << 8) | b);
  *out = value;
  TESS_DEBUG(kComponent, "[DEBUG] compat(%d): reading %s: %llu\n", field, static_cast<unsigned long long>(value));
  return 0;
}

int WriteArray(FILE* fp, const char* field, const void* bytes, size_t size) {
  if (std::fwrite(bytes, 1, size, fp) != size) {
    TESS_ERROR(kComponent, "[ERROR] compat(%d): can't write %s\n", field);
    return -1;
  }
  return 0;
}

template <typename T>
int WriteNumber(FILE* fp, const char* field, T value) {
  uint8_t bytes[sizeof(T)];
  // Byte i takes bits from the top down: 258 as a uint16_t is written as 0x01 then 0x02, the
  // mirror of ReadNumber.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
  return WriteArray(fp, field, bytes, sizeof bytes);
}

}  // namespace

// Assigning a default-constructed header returns every field to its member initializer and empties
// entries.
void AppleDoubleHeader::Reset() { *this = AppleDoubleHeader(); }

int ReadADEntry(FILE* fp, ADEntry* entry) {
  if (ReadNumber(fp, "entry.type", &entry->type) < 0) return -1;
  if (ReadNumber(fp, "entry.offset", &entry->offset) < 0) return -1;
  return ReadNumber(fp, "entry.length", &entry->length);
}

int WriteADEntry(FILE* fp, const ADEntry& entry) {
  if (WriteNumber(fp, "entry.type", entry.type) < 0) return -1;
  if (WriteNumber(fp, "entry.offset", entry.offset) < 0) return -1;
  return WriteNumber(fp, "entry.length", entry.length);
}

int ReadADHeader(FILE* fp, AppleDoubleHeader* header) {
  if (ReadNumber(fp, "header.magic", &header->magic) < 0) return -1;
  if (ReadNumber(fp, "header.version", &header->version) < 0) return -1;
  if (ReadArray(fp, "header.filler", header->filler, sizeof header->filler) < 0) return -1;
  if (ReadNumber(fp, "header.num_entries", &header->num_entries) < 0) return -1;
  // Exactly two descriptors, whatever num_entries says.
  if (ReadADEntry(fp, &header->entry1) < 0) return -1;
  if (ReadADEntry(fp, &header->entry2) < 0) return -1;
  return ReadArray(fp, "header.finfo", header->finfo, sizeof header->finfo);
}

int WriteADHeader(FILE* fp, const AppleDoubleHeader& header) {
  if (WriteNumber(fp, "header.magic", header.magic) < 0) return -1;
  if (WriteNumber(fp, "header.version", header.version) < 0) return -1;
  if (WriteArray(fp, "header.filler", header.filler, sizeof header.filler) < 0) return -1;
  if (WriteNumber(fp, "header.num_entries", header.num_entries) < 0) return -1;
  if (WriteADEntry(fp, header.entry1) < 0) return -1;
  if (WriteADEntry(fp, header.entry2) < 0) return -1;
  return WriteArray(fp, "header.finfo", header.finfo, sizeof header.finfo);
}

int ReadAttrHeader(FILE* fp, AttrHeader* header) {
  // pad is read as a raw array and assembled big-endian by hand, so its value is not logged; the
  // write side uses WriteNumber and produces the same two bytes.
  uint8_t pad[2];
  if (ReadArray(fp, "header.pad", pad, sizeof pad) < 0) return -1;
  header->pad = static_cast<uint16_t>((pad[0] << 8) | pad[1]);
  if (ReadNumber(fp, "header.magic", &header->magic) < 0) return -1;
  if (ReadNumber(fp, "header.debug_tag", &header->debug_tag) < 0) return -1;
  if (ReadNumber(fp, "header.total_size", &header->total_size) < 0) return -1;
  if (ReadNumber(fp, "header.data_start", &header->data_start) < 0) return -1;
  if (ReadNumber(fp, "header.data_length", &header->data_length) < 0) return -1;
  if (ReadArray(fp, "header.reserved", header->reserved, sizeof header->reserved) < 0) return -1;
  if (ReadNumber(fp, "header.flags", &header->flags) < 0) return -1;
  return ReadNumber(fp, "header.num_attrs", &header->num_attrs);
}

int WriteAttrHeader(FILE* fp, const AttrHeader& header) {
  if (WriteNumber(fp, "header.pad", header.pad) < 0) return -1;
  if (WriteNumber(fp, "header.magic", header.magic) < 0) return -1;
  if (WriteNumber(fp, "header.debug_tag", header.debug_tag) < 0) return -1;
  if (WriteNumber(fp, "header.total_size", header.total_size) < 0) return -1;
  if (WriteNumber(fp, "header.data_start", header.data_start) < 0) return -1;
  if (WriteNumber(fp, "header.data_length", header.data_length) < 0) return -1;
  if (WriteArray(fp, "header.reserved", header.reserved, sizeof header.reserved) < 0) return -1;
  if (WriteNumber(fp, "header.flags", header.flags) < 0) return -1;
  return WriteNumber(fp, "header.num_attrs", header.num_attrs);
}

int ReadAttrEntry(FILE* fp, AttrEntry* entry) {
  if (ReadNumber(fp, "entry.offset", &entry->offset) < 0) return -1;
  if (ReadNumber(fp, "entry.length", &entry->length) < 0) return -1;
  if (ReadNumber(fp, "entry.flags", &entry->flags) < 0) return -1;
  return ReadNumber(fp, "entry.namelen", &entry->namelen);
}

int WriteAttrEntry(FILE* fp, const AttrEntry& entry) {
  if (WriteNumber(fp, "entry.offset", entry.offset) < 0) return -1;
  if (WriteNumber(fp, "entry.length", entry.length) < 0) return -1;
  if (WriteNumber(fp, "entry.flags", entry.flags) < 0) return -1;
  return WriteNumber(fp, "entry.namelen", entry.namelen);
}
