// FileReader: the output fan-out shared by every reader.
#include "delta/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "delta/chunk_pool.h"
#include "delta/delta_format.h"
#include "delta/xio_file.h"

namespace delta {

// StreamFile reads kChunkSize bytes into a buffer taken from the pool, so the pooled size must
// match or a full read would pass the end of the buffer.
static_assert(kChunkSize == kPooledChunkSize, "chunks come from the pool");

FileReader::~FileReader() = default;

void FileReader::AddCopyOutput(const std::string& path) { m_copies.push_back(std::make_unique<CopyOutput>(path)); }

void FileReader::SetDigestOutput(std::string* hex) { m_digest = std::make_unique<DigestOutput>(hex); }

void FileReader::SetSignatureOutput(const std::string& path, uint32_t block_length, uint32_t strong_length) {
  m_signature = std::make_unique<SignatureWriter>(path, block_length, strong_length);
}

void FileReader::SetDeltaOutput(const std::string& delta_path, const std::string& signature_path) {
  m_delta = std::make_unique<DeltaWriter>(delta_path, signature_path);
}

bool FileReader::HasOutputs() const { return !m_copies.empty() || m_digest || m_signature || m_delta; }

// Null as soon as anything else is set: one copy plus a digest, or two copies, both give null.
CopyOutput* FileReader::SoleCopyOutput() const {
  return m_copies.size() == 1 && !m_digest && !m_signature && !m_delta ? m_copies[0].get() : nullptr;
}

template <typename Call>
int FileReader::FanOut(Call call, bool stop_on_cancel) {
  int rc = kOk;
  for (auto& copy : m_copies) {
    if (stop_on_cancel && Cancelled()) return kCancelled;
    if (call(copy.get()) != 0) {
      rc = kOutputFailed;
      break;
    }
  }
  // Outputs that were never set are null and skipped.
  for (ContentOutput* out : {static_cast<ContentOutput*>(m_delta.get()), static_cast<ContentOutput*>(m_signature.get()),
                             static_cast<ContentOutput*>(m_digest.get())}) {
    if (out != nullptr && call(out) != 0) rc = kOutputFailed;
  }
  return rc;
}

int FileReader::OpenOutputs() {
  return FanOut([](ContentOutput* o) { return o->Open(); }, true);
}

int FileReader::WriteOutputs(const uint8_t* data, size_t length) {
  return FanOut([&](ContentOutput* o) { return o->Write(data, length); }, true);
}

int FileReader::FlushOutputs() {
  return FanOut([](ContentOutput* o) { return o->Flush(); }, false);
}

void FileReader::AbandonOutputs() {
  (void)FanOut(
      [](ContentOutput* o) {
        o->Abandon();
        return 0;
      },
      false);
}

// The caller's failure is kept before any cleanup runs; Keep holds only the first errno, so a
// later Finish failure cannot replace it.
int FileReader::EndOutputs(int rc, ErrnoKeeper* keep) {
  if (rc != kOk) keep->Keep();
  if (rc == kOk && FanOut([](ContentOutput* o) { return o->Finish(); }, true) != 0) {
    keep->Keep();
    rc = kOutputFailed;  // a signature or delta whose last write failed is not complete
  }
  // Abandon reaches every output whenever the step failed, including those whose Finish had
  // already succeeded.
  if (rc != kOk) AbandonOutputs();
  return rc;
}

int FileReader::HandChunk(const uint8_t* data, size_t length) {
  ErrnoKeeper keep;
  int rc = WriteOutputs(data, length);
  if (rc != 0) keep.Keep();
  // The chunk may be in flight to some outputs even when another failed.
  int flushed = FlushOutputs();
  if (flushed != 0) keep.Keep();
  // The flush may have set errno anew; Restore puts back the errno of the first failure, whether
  // from the write or the flush.
  keep.Restore();
  return rc != 0 || flushed != 0 ? kOutputFailed : kOk;
}

// Returns 0 at end of file. *count grows only by chunks that every output took, so a chunk whose
// hand-off failed is not counted. Cancel is checked before each read, never in the middle of a
// chunk.
int FileReader::StreamFile(XioFile* source, uint64_t* count) {
  ChunkBuffer buffer = TakeChunkBuffer();
  if (!buffer) return kIoError;
  for (;;) {
    if (Cancelled()) return kCancelled;
    ssize_t n = source->fd_read(buffer.get(), kChunkSize);
    if (n < 0) return kIoError;
    if (n == 0) return kOk;
    if (int rc = HandChunk(buffer.get(), static_cast<size_t>(n)); rc != 0) return rc;
    *count += static_cast<uint64_t>(n);
  }
}

void ErrnoKeeper::Keep() {
  if (m_kept) return;
  m_errno = errno;
  m_kept = true;
}

void ErrnoKeeper::Restore() const {
  if (m_kept) errno = m_errno;
}

}  // namespace delta
