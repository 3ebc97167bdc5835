// BasisReader: the part shared by the readers that build content from ranges
// of a basis file and literal data (one patch applied, or a merged chain):
// the basis and the copying of its ranges to the outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "delta/delta_format.h"
#include "delta/file_reader.h"
#include "delta/mapped_window.h"
#include "delta/xio_file.h"

namespace delta {

class BasisReader : public FileReader {
 protected:
  // Opens the basis and notes its size. kOk or kIoError (message "fd_open_read").
  [[nodiscard]] int OpenBasis(const std::string& path);
  void CloseBasis();
  // The size of the basis when it was opened; none when it could not be read.
  std::optional<uint64_t> basis_size() const { return m_basis_size; }
  // Hands the basis range of the copy `c` to the outputs. A single copy
  // output takes it straight from the basis's cached pages, in writes that
  // end on multiples of 256 KiB of the output, and clones whole blocks
  // where the basis and the output are in step and the file system can;
  // otherwise the range passes through `buffer` (kChunkSize bytes) in
  // pieces. kOk, kCancelled, kOutputFailed, or kIoError when the basis is
  // shorter than the range ("fd_read: length = L, return code = 0") or
  // cannot be read.
  [[nodiscard]] int CopyFromBasis(const DeltaCommand& c, uint8_t* buffer);

  XioFile m_basis;

 private:
  int CopyMapped(CopyOutput* out, const DeltaCommand& c, uint64_t* done);
  int CopyThroughBuffer(const DeltaCommand& c, uint64_t done, uint8_t* buffer);

  std::optional<uint64_t> m_basis_size;
  MappedWindow m_window;
  bool m_mapped_copies = true;  // until the basis refuses to be mapped
  bool m_clones = true;         // until the file system refuses to clone
};

}  // namespace delta
