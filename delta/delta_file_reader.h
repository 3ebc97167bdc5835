// DeltaFileReader: produces the content of a basis with one patch applied and
// feeds it to the outputs; optionally writes the reverse patch beside it.
#pragma once

#include <string>

#include "delta/basis_reader.h"
#include "delta/delta_format.h"
#include "delta/xio_file.h"
#include "delta/xio_stream.h"

namespace delta {

class DeltaFileReader : public BasisReader {
 public:
  void SetFiles(const std::string& basis_path, const std::string& patch_path) {
    m_basis_path = basis_path;
    m_patch_path = patch_path;
  }
  // When set, the read step also writes the patch that turns the new content
  // back into the basis.
  void SetReversePatch(const std::string& path) { m_reverse_path = path; }

  // Applies the patch. 0; -1 for a missing path; -2 for an open, read or
  // seek failure, a truncated patch or a copy past the end of the basis; -3
  // when an output failed; -4 when cancelled; -5 for a bad magic or a
  // reserved command byte. Outputs are left for the caller to remove.
  int Read() override;

 private:
  int ReadStep();
  void CloseFiles();
  int Apply(uint8_t* buffer);
  int CopyLiteral(const DeltaCommand& c, uint8_t* buffer);

  std::string m_basis_path;
  std::string m_patch_path;
  std::string m_reverse_path;
  XioFile m_patch;
  XioStream m_stream;
  uint64_t m_position = 0;
  DeltaCommandList m_commands;
};

}  // namespace delta
