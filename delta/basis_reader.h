// BasisReader: the part shared by the readers that build content from ranges
// of a basis file and literal data (one patch applied, or a merged chain):
// the basis and the copying of its ranges to the outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "delta/delta_format.h"
#include "delta/file_reader.h"
#include "delta/stripe_writer.h"
#include "delta/xio_file.h"

namespace delta {

class BasisReader : public FileReader {
 protected:
  // Opens the basis and notes its size. kOk or kIoError (message
  // "fd_open_read"). The outputs are open by then.
  [[nodiscard]] int OpenBasis(const std::string& path);
  void CloseBasis();
  // The size of the basis when it was opened; none when it could not be read.
  std::optional<uint64_t> basis_size() const { return m_basis_size; }
  // Hands the basis range of the copy `c` to the outputs. A single copy
  // output takes it straight from the basis's cached pages, in writes of
  // whole 256 KiB stripes of the output (see StripeWriter), and clones
  // whole blocks where the basis and the output are in step and the file
  // system can; otherwise the range passes through `buffer` (kChunkSize
  // bytes) in pieces. kOk, kCancelled, kOutputFailed, or kIoError when the
  // basis is shorter than the range ("fd_read: length = L, return code =
  // 0") or cannot be read.
  [[nodiscard]] int CopyFromBasis(const DeltaCommand& c, uint8_t* buffer);
  // Hands bytes of the content (valid during the call) to the outputs; the
  // codes of HandChunk, and kIoError for a lack of memory.
  [[nodiscard]] int HandContent(const uint8_t* data, size_t length);
  // Writes what a single copy output still gathers; called once the whole
  // content is handed over. kOk, kOutputFailed or kIoError.
  [[nodiscard]] int EndContent();

  XioFile m_basis;

 private:
  int CopyThroughBuffer(const DeltaCommand& c, uint64_t done, uint8_t* buffer);

  std::optional<uint64_t> m_basis_size;
  StripeWriter m_stripes;       // active for a single copy output
  bool m_mapped_copies = true;  // until the basis refuses to be mapped
};

}  // namespace delta
