// Encoding and decoding of delta commands.
#include "delta/delta_format.h"

#include "delta/xio_log.h"

namespace delta {
namespace {

// Parameter widths in bytes, indexed by the 0 to 3 width index that WidthIndex returns; command
// bytes carry this index, never the byte count itself.
constexpr uint8_t kWidths[4] = {1, 2, 4, 8};

// Smallest index whose width holds v: 255 gives 0 (1 byte), 256 gives 1 (2 bytes), 0x100000000
// gives 3 (8 bytes); zero also gives 0.
int WidthIndex(uint64_t v) {
  if (v <= 0xFF) return 0;
  if (v <= 0xFFFF) return 1;
  if (v <= 0xFFFFFFFFull) return 2;
  return 3;
}

// Appends the low kWidths[width_index] bytes of v, most significant first, so 256 at index 1 adds
// 01 00; higher bytes are dropped, so the index must come from WidthIndex(v). One call adds at
// most 8 bytes, so a command byte with two parameters stays within the 17-byte buffer.
void PutParameter(EncodedCommand* out, uint64_t v, int width_index) {
  int width = kWidths[width_index];
  for (int i = width - 1; i >= 0; --i) out->bytes[out->size++] = static_cast<uint8_t>(v >> (8 * i));
}

enum Kind : uint8_t { kEnd = 0, kLiteral = 1, kCopy = 2, kReserved = 3 };

// How to decode one command byte: immediate is a literal length held in the byte itself; width1
// and width2 are parameter byte counts, 0 meaning that parameter is absent.
struct TableEntry {
  uint8_t kind;
  uint8_t immediate;
  uint8_t width1;
  uint8_t width2;
};

// 0x00 is end; 0x01 to 0x40 is a literal of that many bytes; 0x41 to 0x44 is a literal whose
// length follows in 1, 2, 4 or 8 bytes; 0x45 to 0x54 is a copy with offset width index
// (byte-0x45)/4 and length width index (byte-0x45)%4. For 0x49, 4/4 = 1 gives a 2-byte offset and
// 4%4 = 0 a 1-byte length.
constexpr TableEntry Entry(int byte) {
  if (byte == 0) return {kEnd, 0, 0, 0};
  if (byte <= 0x40) return {kLiteral, static_cast<uint8_t>(byte), 0, 0};
  if (byte <= 0x44) return {kLiteral, 0, kWidths[byte - 0x41], 0};
  if (byte <= 0x54) return {kCopy, 0, kWidths[(byte - 0x45) / 4], kWidths[(byte - 0x45) % 4]};
  return {kReserved, 0, 0, 0};
}

// Filled at compile time, so decoding a command byte is one array lookup rather than range tests.
struct CommandTable {
  TableEntry entries[256];
  constexpr CommandTable() : entries() {
    for (int i = 0; i < 256; ++i) entries[i] = Entry(i);
  }
};
constexpr CommandTable kTable;

// Reads width bytes (at most 8, the size of buf) as a big-endian value; on a short read it returns
// -1 and leaves *value unwritten.
int ReadParameter(XioStream* stream, unsigned width, uint64_t* value) {
  uint8_t buf[8];
  if (stream->fd_bio_read(buf, width) != 0) return -1;
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | buf[i];
  *value = v;
  return 0;
}

}  // namespace

// Lengths 1 to 64 fit the command byte alone. A length of 65 becomes 41 41, and 256 becomes 42 01
// 00; length 0 takes the parameter form, 41 00.
EncodedCommand EncodeLiteralHeader(uint64_t length) {
  EncodedCommand out;
  if (length >= 1 && length <= 64) {
    out.bytes[out.size++] = static_cast<uint8_t>(length);
    return out;
  }
  int w = WidthIndex(length);
  out.bytes[out.size++] = static_cast<uint8_t>(0x41 + w);
  PutParameter(&out, length, w);
  return out;
}

// The two widths are chosen separately and packed into one byte: offset 256 (index 1) and length
// 255 (index 0) give 0x45+4+0 = 0x49, followed by 01 00 ff.
EncodedCommand EncodeCopy(uint64_t offset, uint64_t length) {
  EncodedCommand out;
  int wo = WidthIndex(offset);
  int wl = WidthIndex(length);
  out.bytes[out.size++] = static_cast<uint8_t>(0x45 + 4 * wo + wl);
  PutParameter(&out, offset, wo);
  PutParameter(&out, length, wl);
  return out;
}

EncodedCommand EncodeEnd() {
  EncodedCommand out;
  out.bytes[out.size++] = 0;
  return out;
}

// Both parameters are read before *position moves, so a failure leaves *position unchanged. A
// literal's offset is the advanced *position, which is where its data begins; the caller reads the
// data and adds its length to *position.
int DecodeCommand(XioStream* stream, uint64_t* position, DeltaCommand* command) {
  uint8_t byte;
  if (stream->fd_bio_read(&byte, 1) != 0) {
    API_LOG("expect command byte");
    return kIoError;
  }
  const TableEntry& e = kTable.entries[byte];
  uint64_t p1 = 0, p2 = 0;
  if (e.width1 != 0 && ReadParameter(stream, e.width1, &p1) != 0) {
    API_LOG("expect parameter 1 with %u bytes", unsigned{e.width1});
    return kIoError;
  }
  if (e.width2 != 0 && ReadParameter(stream, e.width2, &p2) != 0) {
    API_LOG("expect parameter 2 with %u bytes", unsigned{e.width2});
    return kIoError;
  }
  *position += 1 + e.width1 + e.width2;
  switch (e.kind) {
    case kLiteral:
      command->is_literal = 1;
      command->offset = *position;
      // Only bytes 0x41 to 0x44 leave immediate at 0, so p1 serves only as the length of a literal
      // with a parameter.
      command->length = e.immediate != 0 ? e.immediate : p1;
      return kDecoded;
    case kCopy:
      command->is_literal = 0;
      command->offset = p1;
      command->length = p2;
      return kDecoded;
    case kEnd:
      // The end command leaves *command untouched.
      return kOk;
    default:
      API_LOG("unexpected kind: %u", unsigned{e.kind});
      return kBadPatch;
  }
}

int ReadPatchMagic(XioStream* stream, bool for_merge) {
  uint8_t buf[4];
  // Clearing errno keeps a value left by an earlier call out of the message logged on a short
  // read.
  errno = 0;
  if (stream->fd_bio_read(buf, 4) != 0) {
    API_LOG_ERRNO("fd_bio_read<int>");
    return kIoError;
  }
  uint32_t magic = GetBe32(buf);
  if (magic != kDeltaMagic) {
    if (for_merge) {
      API_LOG("invalid patch1 (%x)", magic);
    } else {
      API_LOG("invalid patch file (%x)", magic);
    }
    return kBadPatch;
  }
  return kOk;
}

// Each row applies to sizes up to its bound, inclusive. Bounds and block lengths both grow
// fourfold per row, so 524288 bytes gets 128 and 524289 gets 512. Sizes past the last bound get
// 8388608.
uint32_t SignatureBlockLength(uint64_t size) {
  struct Row {
    uint64_t bound;
    uint32_t block;
  };
  static constexpr Row kRows[] = {
      {524288ull, 128},           {2097152ull, 512},        {8388608ull, 2048},
      {33554432ull, 8192},        {134217728ull, 32768},    {536870912ull, 131072},
      {2147483648ull, 524288},    {8589934592ull, 2097152},
  };
  for (const Row& r : kRows)
    if (size <= r.bound) return r.block;
  return 8388608;
}

}  // namespace delta
