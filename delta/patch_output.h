// Steps shared by the writers of patch files built from other files (the
// merged patch, the reverse patch): copying a file range into the patch, and
// closing the patch with its end command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "delta/delta_format.h"
#include "delta/xio_file.h"
#include "delta/xio_stream.h"

namespace delta {

// Copies `length` bytes of `from`, starting at `offset`, into `out` through
// `buffer` (`buffer_size` bytes). When `cancel` is not null it is checked
// before every read. kOk, kCancelled, or kIoError (messages "fd_seek",
// "fd_read", "fd_bio_write"); a source shorter than the range is kIoError.
[[nodiscard]] int CopyFileRange(XioFile* from, uint64_t offset, uint64_t length, XioStream* out, uint8_t* buffer,
                                size_t buffer_size, const int32_t* cancel);

// Closes the patch written through `out` (attached to `file`): writes the end
// command when `rc` is kOk, then flushes, releases the stream and closes the
// file whatever `rc` is. Returns `rc`, or kIoError when `rc` was kOk and a
// step failed (messages "fd_bio_write").
[[nodiscard]] int FinishPatch(XioStream* out, XioFile* file, int rc);

}  // namespace delta
