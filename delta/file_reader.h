// FileReader: produces one content stream and hands every chunk of it to a
// set of outputs at once (copies to files, an MD4 digest, a signature, a
// delta against an older signature), so one pass yields every artefact.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "delta/content_output.h"
#include "delta/copy_output.h"
#include "delta/delta_writer.h"
#include "delta/digest_output.h"
#include "delta/signature_writer.h"

namespace delta {

inline constexpr size_t kChunkSize = 1048576;

class FileReader {
 public:
  FileReader() = default;
  virtual ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The read step: produces the content and feeds every output. 0 or a
  // negative code (-1 bad arguments, -2 IO, -3 an output failed, -4
  // cancelled, -5 bad patch). Outputs are never removed here; a caller that
  // sees a failure may remove what it asked for, but the outputs of a failed
  // or cancelled read step are already abandoned (removed, never finished).
  // errno keeps the cause of the first failure (ENOSPC for a full
  // destination). No exception leaves a read step: a lack of memory gives -2.
  [[nodiscard]] virtual int Read() = 0;

  // A non-zero value behind `flag` (not owned, may change from another
  // thread) stops the read step with -4.
  void SetCancelFlag(const int32_t* flag) { m_cancel = flag; }
  void AddCopyOutput(const std::string& path);
  // The hex MD4 of the content goes to *hex (not owned) when the read finishes.
  void SetDigestOutput(std::string* hex);
  // Block length 0 and strong length outside 1..16 keep the defaults 2048 and 8.
  void SetSignatureOutput(const std::string& path, uint32_t block_length, uint32_t strong_length);
  void SetDeltaOutput(const std::string& delta_path, const std::string& signature_path);

 protected:
  bool Cancelled() const { return m_cancel != nullptr && __atomic_load_n(m_cancel, __ATOMIC_RELAXED) != 0; }
  const int32_t* cancel_flag() const { return m_cancel; }
  bool HasOutputs() const;
  // The copy output when it is the reader's only output, else null.
  CopyOutput* SoleCopyOutput() const;
  // Each call goes to the copy outputs in order (stopping with -4 when the
  // cancel flag is set, and at the first failure), then to the delta,
  // signature and digest outputs. 0, -4, or -3 when any output failed.
  // Flush never stops at the cancel flag: it waits for every write in
  // flight, so that the chunk buffer may be reused or freed after it.
  [[nodiscard]] int OpenOutputs();
  [[nodiscard]] int WriteOutputs(const uint8_t* data, size_t length);
  [[nodiscard]] int FlushOutputs();
  // Write then flush of one chunk; -3 on any failure (cancel included).
  // No write is in flight when it returns.
  [[nodiscard]] int HandChunk(const uint8_t* data, size_t length);
  // Ends the read step whose result so far is `rc`: finishes every output
  // when `rc` is 0, and abandons them all when `rc` is a failure or a
  // finish fails. Returns `rc`, or -3 when finishing failed; `keep` holds
  // errno of the first failure.
  [[nodiscard]] int EndOutputs(int rc, class ErrnoKeeper* keep);
  // Runs `step`, turning a lack of memory into -2 with every output abandoned.
  template <typename Step>
  int GuardMemory(Step step);
  // Streams an open file to the outputs in 1 MiB chunks; adds to *count.
  [[nodiscard]] int StreamFile(class XioFile* source, uint64_t* count);

  std::vector<std::unique_ptr<CopyOutput>> m_copies;

 private:
  template <typename Call>
  int FanOut(Call call, bool stop_on_cancel);
  void AbandonOutputs();

  const int32_t* m_cancel = nullptr;
  std::unique_ptr<DigestOutput> m_digest;
  std::unique_ptr<SignatureWriter> m_signature;
  std::unique_ptr<DeltaWriter> m_delta;
};

// Keeps errno of a failure across the cleanup that follows it.
class ErrnoKeeper {
 public:
  void Keep();  // remembers errno unless one is already kept
  void Restore() const;

 private:
  int m_errno = 0;
  bool m_kept = false;
};

template <typename Step>
int FileReader::GuardMemory(Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    AbandonOutputs();
    errno = ENOMEM;
    return -2;
  }
}

}  // namespace delta
