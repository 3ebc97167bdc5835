// Debug dumps of the bytes the converter reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

// Logs `bytes` at debug level, 16 per line, each line led by the number of
// bytes dumped through it; the last line is filled with 00. Nothing for 0 bytes.
void LogHexDump(const uint8_t* bytes, size_t size);
