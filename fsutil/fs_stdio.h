// A stdio stream whose reads and writes go through the file layer
// (fsutil/fs_calls.h) and so through its fault seam, for code that parses or
// writes a file field by field with fread/fwrite.
#pragma once

#include <cstdio>

// Opens `path` with fopen's `mode` ("r", "r+", "w", "w+", "a" or "a+", with
// an optional "b"). Returns the stream, or nullptr with errno set. `*fd`
// receives the descriptor under the stream, for positioned calls through the
// file layer; fclose closes it.
[[nodiscard]] FILE* fs_fopen(const char* path, const char* mode, int* fd);
