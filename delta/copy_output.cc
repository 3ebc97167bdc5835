// CopyOutput over the asynchronous writer.
#include "delta/copy_output.h"

#include "delta/delta_format.h"

namespace delta {

int CopyOutput::Open() { return m_file.fd_open_write(m_path.c_str()) == 0 ? kOk : kInvalid; }

int CopyOutput::Write(const uint8_t* data, size_t length) {
  if (length == 0) return kOk;
  return m_request.submit(&m_file, data, length) == 0 ? kOk : kInvalid;
}

int CopyOutput::Flush() {
  if (!m_request.in_flight()) return kOk;
  return m_request.wait_complete() == 0 ? kOk : kInvalid;
}

int CopyOutput::Finish() {
  if (m_request.in_flight()) (void)m_request.wait();  // a failed read step may leave one
  (void)m_file.close();
  m_path.clear();
  return kOk;
}

}  // namespace delta
