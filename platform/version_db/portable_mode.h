// The portable mode encoding of version records: one octal digit of a POSIX
// mode per hexadecimal digit of the stored word (04755 is stored as 0x4755).
#pragma once

#include <cstdint>

namespace db {

// The POSIX mode of a stored mode word; bits outside the twelve are ignored.
uint32_t PortableModeToPosix(uint32_t stored);
// The stored word of the twelve permission bits of a POSIX mode.
uint32_t PosixModeToPortable(uint32_t mode);

}  // namespace db
