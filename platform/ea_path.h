// Paths of the metadata side files the platform keeps beside each item: the
// EA directory of d/n is d/@eaDir, and the side file of stream S of d/n is
// d/@eaDir/n@S ("OrvaEAStream" and "OrvaResource" are the streams in use).
#pragma once

#include <cstddef>

// Writes the EA directory of `path` into `buf` (NUL-terminated). `mode` must
// be 1. Returns 0, or -1 (kPlatformErrBadParameter for an empty path, a path
// ending in "/" or naming "." or ".."; kPlatformErrBufferTooSmall) with `buf`
// holding an empty string when it has room for one.
int ORVAEADirPath(int mode, const char* path, char* buf, size_t size);

// Writes the side-file path of stream `stream` of `path` into `buf`. `mode`
// must be 1 and `flags` 0. Returns 0 or -1 as ORVAEADirPath; a stream name
// that is empty or holds "/" is refused.
int ORVAEAPath(int mode, const char* path, const char* stream, char* buf, size_t size, int flags);
