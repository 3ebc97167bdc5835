// Range copies into a patch and its closing; see patch_output.h.
#include "delta/patch_output.h"

#include <algorithm>
#include <cerrno>

#include "delta/xio_log.h"

namespace delta {

// The function seeks once, then reads at most buffer_size bytes per round and writes exactly the
// bytes read, so a short read only adds rounds. A read of 0 before `length` bytes arrive is turned
// into EIO.
int CopyFileRange(XioFile* from, uint64_t offset, uint64_t length, XioStream* out, uint8_t* buffer,
                  size_t buffer_size, const int32_t* cancel) {
  if (from->fd_seek(offset) != 0) {
    API_LOG_ERRNO("fd_seek");
    return kIoError;
  }
  for (uint64_t left = length; left > 0;) {
    if (cancel != nullptr && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0) return kCancelled;
    ssize_t n = from->fd_read(buffer, static_cast<size_t>(std::min<uint64_t>(left, buffer_size)));
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the source shrank since it was examined
      API_LOG_ERRNO("fd_read");
      return kIoError;
    }
    if (out->fd_bio_write(buffer, static_cast<size_t>(n)) != 0) {
      API_LOG_ERRNO("fd_bio_write");
      return kIoError;
    }
    left -= static_cast<uint64_t>(n);
  }
  return kOk;
}

int FinishPatch(XioStream* out, XioFile* file, int rc) {
  if (rc == kOk) {
    EncodedCommand end = EncodeEnd();
    if (out->fd_bio_write(end.bytes, end.size) != 0) {
      API_LOG_ERRNO("fd_bio_write");
      rc = kIoError;
    }
  }
  // The flush, release and close run on every path, so the descriptor is closed even after a
  // failure. A later error replaces the code only when it was still kOk, so the first failure is
  // what gets reported.
  if (out->flush() != 0 && rc == kOk) {
    API_LOG_ERRNO("fd_bio_write");
    rc = kIoError;
  }
  out->release();
  if (file->close() != 0 && rc == kOk) rc = kIoError;
  return rc;
}

}  // namespace delta
