// ChainFileReader: produces the content of a basis with a chain of patches
// applied and feeds it to the outputs. The chain is merged in memory first
// (see PatchMerger); the content then comes from the merged pieces, with
// basis ranges and literal data read once, straight from the basis and the
// patches: no merged patch file and no intermediate content is written.
#pragma once

#include <string>
#include <vector>

#include "delta/basis_reader.h"
#include "delta/patch_merger.h"

namespace delta {

class ChainFileReader : public BasisReader {
 public:
  void SetBasis(const std::string& path) { m_basis_path = path; }
  // Appends the next patch of the chain (the first added applies to the basis).
  void AddPatch(const std::string& path) { m_merger.AddPatch(path); }
  // Where the merged patch of each group of a long chain goes meanwhile
  // (the current folder by default).
  void SetScratchFolder(const std::string& folder) { m_merger.SetScratchFolder(folder); }

  // Applies the chain. The codes of DeltaFileReader::Read, and -6 when a
  // copy reaches past the output of the patch before it (for the first
  // patch: past the basis). After a failure for lack of memory (-2 with
  // memory_exhausted()) the chain can still be applied one patch at a time.
  int Read() override;
  bool memory_exhausted() const { return m_merger.memory_exhausted(); }
  // Whether the last Read failed while merging the chain, before any content
  // was produced.
  bool merge_failed() const { return m_merge_failed; }

 private:
  int ReadStep();
  int Apply(uint8_t* buffer);
  int CopyLiteral(const DeltaCommand& piece, uint8_t* buffer);

  std::string m_basis_path;
  PatchMerger m_merger;
  bool m_merge_failed = false;
};

}  // namespace delta
