/*
 * Converts between POSIX permission bits and the stored word, one octal digit per hex nibble:
 * 04755 becomes 0x4755, and back. The top bit of each nibble is dropped, so 0x8644 gives 0644.
 */
#include "platform/version_db/portable_mode.h"

namespace db {

uint32_t PortableModeToPosix(uint32_t stored) {
  uint32_t mode = 0;
  for (int digit = 0; digit < 4; ++digit) mode |= ((stored >> (4 * digit)) & 7u) << (3 * digit);
  return mode;
}

uint32_t PosixModeToPortable(uint32_t mode) {
  uint32_t stored = 0;
  for (int digit = 0; digit < 4; ++digit) stored |= ((mode >> (3 * digit)) & 7u) << (4 * digit);
  return stored;
}

}  // namespace db
