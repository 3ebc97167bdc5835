// PatchMerger: folds a chain of patches P0..Pn-1 (P0 applies to the basis,
// each later one to the output of the one before) into one patch that
// applies to the basis directly, without building any intermediate content.
// Only command lists are held in memory; literal bytes are copied once, from
// the input patches to the output. A long chain is folded in groups, so the
// number of open files and of command lists held stays fixed; the merged
// piece list is bounded, and a chain that would pass the bound is refused.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delta/delta_format.h"
#include "delta/xio_file.h"
#include "delta/xio_stream.h"

namespace delta {

// The most memory the merged piece list of one merge may take.
inline constexpr size_t kMergePieceBytes = size_t{64} << 20;
// The most patches merged in one group (each keeps one descriptor open).
inline constexpr size_t kMergeGroupSize = 32;

// Sets the piece bound of every merger made from now on, in pieces; 0
// restores the bound of kMergePieceBytes. For tests and fuzzing, which reach
// the bound with small chains (the restore path never calls it).
void SetDefaultMergePieceLimit(size_t pieces);

class ScratchPatch;

class PatchMerger {
 public:
  PatchMerger();
  ~PatchMerger();
  PatchMerger(const PatchMerger&) = delete;
  PatchMerger& operator=(const PatchMerger&) = delete;

  // A non-zero value behind `flag` (not owned) stops the merge with -4.
  void SetCancelFlag(const int32_t* flag) { m_cancel = flag; }
  // Appends the next patch of the chain (the first added applies to the basis).
  void AddPatch(const std::string& path);
  void SetOutput(const std::string& path) { m_output = path; }
  // Where the merged patch of each group of a long chain goes until the next
  // group has read it; by default the folder of the output.
  void SetScratchFolder(const std::string& folder) { m_scratch_folder = folder; }
  // When the basis size is known, a copy of the first patch that reaches past
  // it fails the merge with -6, as applying that patch would fail.
  void SetBasisSize(uint64_t size) { m_basis_size = size; }

  // Runs the merge once. 0; -1 without patches or output; -2 for an open,
  // read, seek or write failure, a truncated patch, or a lack of memory
  // (the piece list would pass kMergePieceBytes, or an allocation failed:
  // then memory_exhausted() is true); -4 when cancelled; -5 for a bad magic,
  // a reserved command byte or a patch whose output passes 2^64 bytes; -6
  // when a copy reaches past the output of the patch before it. A partial
  // output is left for the caller to remove; files made on the side are not.
  [[nodiscard]] int mergeDeltas();
  // Runs the merge as mergeDeltas does (without an output, with the same
  // codes) but writes nothing: the merged pieces of the whole chain stay in
  // merged(), and the files their literal data come from stay open until
  // Release() or the next run.
  [[nodiscard]] int MergeInMemory();
  // Reads `length` bytes of the literal piece `piece` of merged(), from its
  // byte `skip` on, into `buffer`. kOk or kIoError (messages "fd_seek",
  // "fd_read"; a patch shorter than the piece is kIoError).
  [[nodiscard]] int ReadLiteral(const DeltaCommand& piece, uint64_t skip, uint8_t* buffer, size_t length);
  // Closes the inputs kept by MergeInMemory and drops the pieces.
  void Release();

  // True when the last run failed for lack of memory; the chain can still be
  // applied one patch at a time.
  bool memory_exhausted() const { return m_memory_exhausted; }
  // The resolved commands of the last group merged (patch_index names the
  // input of that group whose data a literal piece comes from).
  const std::deque<DeltaCommand>& merged() const { return m_merged; }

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
  int Run(bool in_memory);
  int MergeChain(bool in_memory, uint8_t* buffer);
  int MergeGroup(const std::vector<std::string>& paths, uint8_t* buffer);
  int OpenInput(PatchInput* input);
  int ParseInput(size_t level, uint8_t* scratch);
  int Resolve(const DeltaCommand& command, size_t level);
  int AddPiece(const DeltaCommand& piece);
  int WriteOutput(const std::string& output, uint8_t* buffer);
  int WriteLiteralRun(XioStream* out, size_t first, size_t last, uint8_t* buffer);
  void CloseInputs();

  const int32_t* m_cancel = nullptr;
  std::vector<std::string> m_paths;
  std::vector<std::unique_ptr<PatchInput>> m_inputs;  // the group being merged
  std::deque<DeltaCommand> m_merged;
  std::string m_output;
  std::string m_scratch_folder;
  std::unique_ptr<ScratchPatch> m_carried;  // the merged patch of the groups before the last
  std::optional<uint64_t> m_basis_size;
  size_t m_piece_limit;
  bool m_memory_exhausted = false;
};

}  // namespace delta
