// Patch application: literals are read from the patch in pieces of at most
// 1 MiB, each handed to every output; copies come from the basis (see
// BasisReader).
#include "delta/delta_file_reader.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "delta/chunk_pool.h"
#include "delta/reverse_patch.h"
#include "delta/xio_log.h"

namespace delta {

int DeltaFileReader::CopyLiteral(const DeltaCommand& c, uint8_t* buffer) {
  uint64_t left = c.length;
  while (left > 0) {
    if (Cancelled()) return kCancelled;
    size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kChunkSize));
    errno = 0;
    if (m_stream.fd_bio_read(buffer, piece) != 0) {
      API_LOG_ERRNO("fd_bio_read");
      API_LOG("fd_bio_read: offset = %llu, length = %zu", static_cast<unsigned long long>(m_position), piece);
      return kIoError;
    }
    m_position += piece;
    if (int rc = HandContent(buffer, piece); rc != 0) return rc;
    left -= piece;
  }
  return kOk;
}

int DeltaFileReader::Apply(uint8_t* buffer) {
  uint64_t produced = 0;
  for (;;) {
    if (Cancelled()) return kCancelled;
    DeltaCommand c;
    int rc = DecodeCommand(&m_stream, &m_position, &c);
    if (rc == kOk) break;
    if (rc != kDecoded) return rc;
    // The same rule as the merge's, so that both agree on such a patch.
    if (c.length > UINT64_MAX - produced) {
      API_LOG("patch output passes 2^64 bytes (command at %llu)", static_cast<unsigned long long>(m_position));
      return kBadPatch;
    }
    produced += c.length;
    rc = c.is_literal ? CopyLiteral(c, buffer) : CopyFromBasis(c, buffer);
    if (rc != kOk) return rc;
    if (!m_reverse_path.empty()) m_commands.push_back(c);
  }
  if (int rc = EndContent(); rc != kOk || m_reverse_path.empty()) return rc;
  int rc = WriteReversePatch(m_commands, &m_basis, m_reverse_path, buffer, kChunkSize);
  if (rc != kOk) RemoveOutputFile(m_reverse_path);  // a partial reverse patch is no patch
  return rc;
}

int DeltaFileReader::Read() {
  const int rc = GuardMemory([this] { return ReadStep(); });
  CloseFiles();  // done already, unless a lack of memory cut the step short
  return rc;
}

void DeltaFileReader::CloseFiles() {
  m_stream.release();
  (void)m_patch.close();
  CloseBasis();
  m_commands.clear();
}

int DeltaFileReader::ReadStep() {
  if (m_basis_path.empty() || m_patch_path.empty()) {
    API_LOG("invalid arguments (basis_file = '%s', patch_file = '%s'", m_basis_path.c_str(), m_patch_path.c_str());
    return kInvalid;
  }
  ErrnoKeeper keep;
  m_position = 0;
  m_commands.clear();
  ChunkBuffer buffer;
  int rc = OpenOutputs() != 0 ? kOutputFailed : kOk;
  if (rc == kOk) rc = OpenBasis(m_basis_path);
  if (rc == kOk && m_patch.fd_open_read(m_patch_path.c_str()) != 0) {
    API_LOG_ERRNO("fd_open_read");
    rc = kIoError;
  }
  if (rc == kOk) {
    (void)m_stream.attach(&m_patch, kXioBufferSize);
    rc = ReadPatchMagic(&m_stream, /*for_merge=*/false);
  }
  if (rc == kOk) {
    buffer = TakeChunkBuffer();
    if (!buffer) rc = kIoError;
  }
  if (rc == kOk) rc = Apply(buffer.get());
  rc = EndOutputs(rc, &keep);
  CloseFiles();
  keep.Restore();
  return rc;
}

}  // namespace delta
