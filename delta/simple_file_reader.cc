// SimpleFileReader's read step.
#include "delta/simple_file_reader.h"

#include "delta/delta_format.h"
#include "delta/xio_file.h"

namespace delta {

int SimpleFileReader::Read() {
  return GuardMemory([this] { return ReadStep(); });
}

int SimpleFileReader::ReadStep() {
  m_count = 0;
  if (m_source.empty()) return kInvalid;
  // With no output nothing is opened and 0 is returned; m_count stays 0.
  if (!HasOutputs()) return kOk;
  ErrnoKeeper keep;
  XioFile source;
  int rc = OpenOutputs() != 0 ? kOutputFailed : kOk;
  if (rc == kOk && source.fd_open_read(m_source.c_str()) != 0) rc = kIoError;
  if (rc == kOk) rc = StreamFile(&source, &m_count);
  // EndOutputs runs even after a failed open or read, and its result is final.
  rc = EndOutputs(rc, &keep);
  (void)source.close();
  keep.Restore();
  return rc;
}

}  // namespace delta
