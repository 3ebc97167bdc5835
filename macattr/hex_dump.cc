// Hex dump lines in the converter's log format.
#include "macattr/hex_dump.h"

#include "fsutil/logger.h"

// Each line's leading field is line + n, the number of bytes dumped through it, so a 20-byte input
// prints 16 and then 20.
void LogHexDump(const uint8_t* bytes, size_t size) {
  for (size_t line = 0; line < size; line += 16) {
    uint8_t b[16] = {};
    // These are the bytes left, capped at 16. With size 20 the second pass has n = 4, and b[4..15]
    // keep their zero initializer, printing as 00.
    const size_t n = size - line < 16 ? size - line : 16;
    for (size_t i = 0; i < n; ++i) b[i] = bytes[line + i];
    TESS_DEBUG("adouble_debug",
               "[DEBUG] file-converter(%d): %08x : %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x "
               "%02x %02x %02x \n",
               static_cast<unsigned>(line + n), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10],
               b[11], b[12], b[13], b[14], b[15]);
  }
}
