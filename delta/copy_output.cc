// CopyOutput over the asynchronous writer.
#include "delta/copy_output.h"

#include <cerrno>

#include "delta/delta_format.h"
#include "delta/xio_stream.h"

namespace delta {
namespace {

// Up to this many bytes a write goes out at once: handing it to the
// asynchronous writer's thread and waiting for it costs more than it saves.
constexpr size_t kSyncWriteBytes = 65536;

}  // namespace

int CopyOutput::Open() {
  m_size = 0;
  m_append = true;
  return m_file.fd_open_write(m_path.c_str()) == 0 ? kOk : kInvalid;
}

int CopyOutput::Write(const uint8_t* data, size_t length) {
  if (length == 0) return kOk;
  if (!m_append) {
    if (m_file.fd_set_append(true) != 0) return kInvalid;
    m_append = true;
  }
  if (length <= kSyncWriteBytes) {
    if (fd_write_all(&m_file, data, length) != 0) return kInvalid;
    m_size += length;
    return kOk;
  }
  if (m_request.submit(&m_file, data, length) != 0) return kInvalid;
  m_pending = length;
  return kOk;
}

int CopyOutput::Flush() {
  if (!m_request.in_flight()) return kOk;
  if (m_request.wait_complete() != 0) return kInvalid;
  m_size += m_pending;
  m_pending = 0;
  return kOk;
}

int CopyOutput::CopyRange(XioFile* source, uint64_t offset, size_t length, size_t* copied) {
  *copied = 0;
  // copy_file_range refuses a destination in append mode; writes land at m_size.
  if (m_append) {
    if (m_file.fd_set_append(false) != 0) return kRangeUnsupported;
    m_append = false;
  }
  while (*copied < length) {
    ssize_t n = m_file.fd_copy_range(source, &offset, &m_size, length - *copied);
    if (n == 0) return kSourceEnded;
    if (n < 0) {
      bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                         errno == EBADF;
      return unsupported && *copied == 0 ? kRangeUnsupported : kInvalid;
    }
    *copied += static_cast<size_t>(n);
  }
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
