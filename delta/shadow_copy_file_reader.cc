// ShadowCopyFileReader: clone-range request, then the ordinary stream.
#include "delta/shadow_copy_file_reader.h"

#include <sys/ioctl.h>

#include <cstdint>

#include "delta/delta_format.h"
#include "delta/xio_file.h"
#include "delta/xio_log.h"

namespace delta {
namespace {

// The Btrfs clone-range request and its argument block.
constexpr unsigned long kCloneRangeRequest = 0x4020940D;
// The field order and widths are the argument block the clone request reads; with both offsets 0
// and length 0 it clones the whole source to the start of the destination.
struct CloneRangeArgs {
  int64_t src_fd;
  uint64_t src_offset;
  uint64_t src_length;  // 0: to the end of the source
  uint64_t dest_offset;
};

}  // namespace

// Opens the source for reading and the target for writing, clears append mode, then issues one
// whole-file clone; the first step that fails skips the rest and leads to the log and -2.
int ShadowCopyFileReader::CloneTo(const std::string& target) {
  XioFile source, dest;
  // The clone request refuses a destination in append mode.
  bool ok = source.fd_open_read(m_source.c_str()) == 0 && dest.fd_open_write(target.c_str()) == 0 &&
            dest.fd_set_append(false) == 0;
  if (ok) {
    CloneRangeArgs args{source.fd(), 0, 0, 0};
    ok = ::ioctl(dest.fd(), kCloneRangeRequest, &args) == 0;
  }
  if (!ok) {
    // Holds errno across the log call so that the caller sees the error of the open, mode change
    // or clone that failed.
    ErrnoKeeper keep;
    keep.Keep();
    API_LOG("Fail to clone file descriptor from '%s' to '%s'", m_source.c_str(), target.c_str());
    keep.Restore();
    return kIoError;
  }
  return kOk;
}

int ShadowCopyFileReader::Read() {
  return GuardMemory([this] { return ReadStep(); });
}

int ShadowCopyFileReader::ReadStep() {
  m_count = 0;
  if (m_source.empty()) return kInvalid;
  // Without the clone flag the targets become ordinary copy outputs, added once; m_targets_added
  // keeps later Read calls from adding them again.
  if (!m_targets.empty() && !m_clone && !m_targets_added) {
    for (const std::string& t : m_targets) AddCopyOutput(t);
    m_targets_added = true;
  }
  ErrnoKeeper keep;
  int rc = OpenOutputs() != 0 ? kOutputFailed : kOk;
  // Targets are cloned one by one, with a cancel check before each; the first refusal stops the
  // remaining ones.
  if (rc == kOk && m_clone) {
    for (const std::string& t : m_targets) {
      if (Cancelled()) {
        rc = kCancelled;
        break;
      }
      if ((rc = CloneTo(t)) != kOk) break;
    }
  }
  XioFile source;
  // The source is streamed only when there are outputs, so with the clone flag and no output
  // m_count stays 0.
  if (rc == kOk && HasOutputs()) {
    if (source.fd_open_read(m_source.c_str()) != 0) rc = kIoError;
    if (rc == kOk) rc = StreamFile(&source, &m_count);
  }
  rc = EndOutputs(rc, &keep);
  (void)source.close();
  keep.Restore();
  return rc;
}

}  // namespace delta
