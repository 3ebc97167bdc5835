// CopyOutput over the asynchronous writer.
#include "delta/copy_output.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "delta/delta_format.h"
#include "delta/xio_stream.h"

namespace delta {

// Resets the byte count so a reopened output counts from zero; any open failure maps to kInvalid.
int CopyOutput::Open() {
  m_size = 0;
  return m_file.fd_open_write(m_path.c_str()) == 0 ? kOk : kInvalid;
}

int CopyOutput::Write(const uint8_t* data, size_t length) {
  if (length == 0) return kOk;
  if (m_request.submit_or_write(&m_file, data, length) != 0) return kInvalid;
  // submit_or_write may finish a small chunk at once or leave it in flight; only bytes known to be
  // on file enter m_size, and the rest wait in m_pending for Flush.
  if (m_request.in_flight()) {
    m_pending = length;
  } else {
    m_size += length;
  }
  return kOk;
}

int CopyOutput::Flush() {
  if (!m_request.in_flight()) return kOk;
  if (m_request.wait_complete() != 0) return kInvalid;
  m_size += m_pending;
  m_pending = 0;
  return kOk;
}

int CopyOutput::WriteNow(const uint8_t* data, size_t length) {
  if (fd_write_all(&m_file, data, length) != 0) return kInvalid;
  m_size += length;
  return kOk;
}

int CopyOutput::CloneRange(XioFile* source, uint64_t offset, uint64_t length) {
  // The clone request refuses a destination in append mode; it extends the
  // file, so later appends land after the clone.
  if (m_file.fd_set_append(false) != 0) return kInvalid;
  // m_size, the current end of the output, is the destination offset, so the clone appends.
  file_clone_range range{source->fd(), offset, length, m_size};
  const int rc = ::ioctl(m_file.fd(), FICLONERANGE, &range);
  // errno is saved before fd_set_append can change it, and restored below so the caller sees why
  // the clone failed.
  const int err = errno;
  if (m_file.fd_set_append(true) != 0) return kInvalid;
  if (rc != 0) {
    errno = err;
    // These codes mean this file system or file pair cannot clone, so the caller copies the bytes
    // instead; any other error fails the output.
    const bool unsupported = err == EOPNOTSUPP || err == EXDEV || err == EINVAL || err == ENOTTY || err == ENOSYS ||
                             err == EBADF || err == EPERM;
    return unsupported ? kCloneUnsupported : kInvalid;
  }
  m_size += length;
  return kOk;
}

int CopyOutput::Finish() {
  if (m_request.in_flight()) (void)m_request.wait();  // a failed read step may leave one
  (void)m_file.close();
  return kOk;
}

void CopyOutput::Abandon() {
  (void)Finish();
  RemoveOutputFile(m_path);
}

}  // namespace delta
