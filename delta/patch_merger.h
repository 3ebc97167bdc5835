// PatchMerger: folds a chain of patches P0..Pn-1 (P0 applies to the basis,
// each later one to the output of the one before) into one patch that
// applies to the basis directly, without building any intermediate content.
// Only command lists are held in memory; literal bytes are copied once, from
// the input patches to the output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "delta/delta_format.h"
#include "delta/xio_file.h"
#include "delta/xio_stream.h"

namespace delta {

class PatchMerger {
 public:
  PatchMerger() = default;
  ~PatchMerger();
  PatchMerger(const PatchMerger&) = delete;
  PatchMerger& operator=(const PatchMerger&) = delete;

  // A non-zero value behind `flag` (not owned) stops the merge with -4.
  void SetCancelFlag(const int32_t* flag) { m_cancel = flag; }
  // Appends the next patch of the chain (the first added applies to the basis).
  void AddPatch(const std::string& path);
  void SetOutput(const std::string& path) { m_output = path; }

  // Runs the merge once. 0; -1 without patches or output; -2 for an open,
  // read, seek or write failure or a truncated patch; -4 when cancelled; -5
  // for a bad magic or reserved command byte; -6 when a copy reaches past
  // the output of the patch before it. A partial output is left for the
  // caller to remove.
  [[nodiscard]] int mergeDeltas();

  // The resolved commands of the last run (patch_index names the input whose
  // data a literal piece comes from).
  const DeltaCommandList& merged() const { return m_merged; }

 private:
  struct PatchInput {
    std::string path;
    XioFile file;
    XioStream reader;
    uint64_t position = 0;
    std::vector<uint64_t> starts;
    DeltaCommandList commands;
    uint64_t output_size = 0;
  };

  bool Cancelled() const { return m_cancel != nullptr && __atomic_load_n(m_cancel, __ATOMIC_RELAXED) != 0; }
  int OpenInputs();
  int ParseInput(PatchInput* input, uint8_t* scratch);
  int Resolve(const DeltaCommand& command, size_t level);
  int WriteOutput(uint8_t* buffer);
  int WriteLiteralRun(XioStream* out, size_t first, size_t last, uint8_t* buffer);

  const int32_t* m_cancel = nullptr;
  std::vector<std::unique_ptr<PatchInput>> m_inputs;
  DeltaCommandList m_merged;
  std::string m_output;
};

}  // namespace delta
