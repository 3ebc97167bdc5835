// ChainFileReader: the merge in memory, then the content piece by piece.
#include "delta/chain_file_reader.h"

#include <algorithm>

#include "delta/chunk_pool.h"
#include "delta/xio_log.h"

namespace delta {

int ChainFileReader::CopyLiteral(const DeltaCommand& piece, uint8_t* buffer) {
  for (uint64_t done = 0; done < piece.length;) {
    if (Cancelled()) return kCancelled;
    size_t n = static_cast<size_t>(std::min<uint64_t>(piece.length - done, kChunkSize));
    if (int rc = m_merger.ReadLiteral(piece, done, buffer, n); rc != kOk) return rc;
    if (int rc = HandContent(buffer, n); rc != 0) return rc;
    done += n;
  }
  return kOk;
}

int ChainFileReader::Apply(uint8_t* buffer) {
  for (const DeltaCommand& piece : m_merger.merged()) {
    if (Cancelled()) return kCancelled;
    int rc = piece.is_literal ? CopyLiteral(piece, buffer) : CopyFromBasis(piece, buffer);
    if (rc != kOk) return rc;
  }
  return EndContent();
}

int ChainFileReader::Read() {
  const int rc = GuardMemory([this] { return ReadStep(); });
  m_merger.Release();  // done already, unless a lack of memory cut the step short
  CloseBasis();
  return rc;
}

int ChainFileReader::ReadStep() {
  m_merge_failed = false;
  if (m_basis_path.empty()) {
    API_LOG("invalid arguments (basis_file = '%s')", m_basis_path.c_str());
    return kInvalid;
  }
  ErrnoKeeper keep;
  int rc = OpenOutputs() != 0 ? kOutputFailed : OpenBasis(m_basis_path);
  if (rc == kOk) {
    // A copy of the first patch past the basis fails the chain even when no
    // later patch uses it, as applying the patches one by one would.
    if (basis_size()) m_merger.SetBasisSize(*basis_size());
    m_merger.SetCancelFlag(cancel_flag());
    rc = m_merger.MergeInMemory();
    m_merge_failed = rc != kOk;
  }
  ChunkBuffer buffer;
  if (rc == kOk) {
    buffer = TakeChunkBuffer();
    if (!buffer) rc = kIoError;
  }
  if (rc == kOk) rc = Apply(buffer.get());
  m_merger.Release();
  rc = EndOutputs(rc, &keep);
  CloseBasis();
  keep.Restore();
  return rc;
}

}  // namespace delta
