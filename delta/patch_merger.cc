// PatchMerger: parse every input of a group into (start, command) lists,
// resolve the last patch's commands down the group, and write the result
// (or keep it, for a merge in memory). A chain longer than one group is
// folded: the merged patch of each group becomes the first input of the
// next, in a scratch file in the scratch folder (by default beside the
// output).
#include "delta/patch_merger.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "delta/chunk_pool.h"
#include "delta/patch_output.h"
#include "delta/xio_log.h"
#include "fsutil/file_op.h"

namespace delta {

static_assert(kXioBufferSize == kPooledChunkSize, "the scratch buffer comes from the pool");

namespace {

// The folder that holds `path`.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// A scratch file that removes itself.
class ScratchPatch {
 public:
  ~ScratchPatch() { Drop(); }
  // Creates a fresh empty file in `folder`. kOk or kIoError.
  int Create(const std::string& folder) {
    ustring path;
    if (FSMktemp(folder, &path) < 0) {
      API_LOG("mergeDeltas: cannot create a scratch patch in '%s'", folder.c_str());
      return kIoError;
    }
    m_path = path;
    return kOk;
  }
  void Drop() {
    if (!m_path.empty()) (void)FSRemove(m_path);  // best effort; a scratch file only
    m_path.clear();
  }
  void Swap(ScratchPatch* other) { m_path.swap(other->m_path); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

namespace {

constexpr size_t kPieceLimit = kMergePieceBytes / sizeof(DeltaCommand);
std::atomic<size_t> g_default_piece_limit{kPieceLimit};

}  // namespace

void SetDefaultMergePieceLimit(size_t pieces) { g_default_piece_limit = pieces == 0 ? kPieceLimit : pieces; }

PatchMerger::PatchMerger() : m_piece_limit(g_default_piece_limit) {}

PatchMerger::~PatchMerger() = default;

void PatchMerger::AddPatch(const std::string& path) { m_paths.push_back(path); }

int PatchMerger::OpenInput(PatchInput* in) {
  if (in->file.fd_open_read(in->path.c_str()) != 0) {
    API_LOG_ERRNO("fd_open_read");
    return kIoError;
  }
  (void)in->reader.attach(&in->file, kXioBufferSize);
  return ReadPatchMagic(&in->reader, /*for_merge=*/true);
}

int PatchMerger::ParseInput(size_t level, uint8_t* scratch) {
  PatchInput* in = m_inputs[level].get();
  if (int rc = OpenInput(in); rc != kOk) return rc;
  // Copies of the first patch read the basis; later ones the output below.
  const std::optional<uint64_t> source_size =
      level == 0 ? m_basis_size : std::optional<uint64_t>(m_inputs[level - 1]->output_size);
  uint64_t out = 0;
  for (;;) {
    if (Cancelled()) return kCancelled;
    DeltaCommand c;
    int rc = DecodeCommand(&in->reader, &in->position, &c);
    if (rc == kOk) break;
    if (rc != kDecoded) return rc;
    if (c.length > UINT64_MAX - out) {
      API_LOG("patch output passes 2^64 bytes (command at %llu)", static_cast<unsigned long long>(in->position));
      return kBadPatch;
    }
    // A copy that no later patch uses must still fit its source, as it must
    // when the patches are applied one after the other.
    if (!c.is_literal && c.length > 0 && source_size &&
        (c.offset >= *source_size || c.length > *source_size - c.offset)) {
      API_LOG("copy (offset = %llu, length = %llu) reaches past the %llu bytes of its source",
              static_cast<unsigned long long>(c.offset), static_cast<unsigned long long>(c.length),
              static_cast<unsigned long long>(*source_size));
      return kMergeRange;
    }
    in->starts.push_back(out);
    in->commands.push_back(c);
    out += c.length;
    for (uint64_t left = c.is_literal ? c.length : 0; left > 0;) {
      if (Cancelled()) return kCancelled;
      size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kXioBufferSize));
      errno = 0;
      if (in->reader.fd_bio_read(scratch, piece) != 0) {
        API_LOG_ERRNO("fd_bio_read");
        API_LOG("fd_bio_read: offset = %llu, length = %zu", static_cast<unsigned long long>(in->position), piece);
        return kIoError;
      }
      in->position += piece;
      left -= piece;
    }
  }
  in->output_size = out;
  // Literal data are read later with seeks on the file; the rings can go.
  in->reader.release();
  return kOk;
}

int PatchMerger::AddPiece(const DeltaCommand& piece) {
  if (m_merged.size() >= m_piece_limit) {
    API_LOG("mergeDeltas: the merged patch needs more than %zu pieces, past the bound of %zu MiB; apply the "
            "patches one at a time",
            m_piece_limit, kMergePieceBytes >> 20);
    m_memory_exhausted = true;
    errno = ENOMEM;
    return kIoError;
  }
  m_merged.push_back(piece);
  return kOk;
}

int PatchMerger::Resolve(const DeltaCommand& command, size_t level) {
  // An empty command produces nothing, wherever it points.
  if (command.length == 0) return kOk;
  if (level == 0 || command.is_literal) {
    DeltaCommand piece = command;
    piece.patch_index = static_cast<int32_t>(level);
    return AddPiece(piece);
  }
  const PatchInput& below = *m_inputs[level - 1];
  if (command.offset >= below.output_size) return kMergeRange;
  // The last command of the input below whose output starts at or before the offset.
  auto it = std::upper_bound(below.starts.begin(), below.starts.end(), command.offset);
  if (it == below.starts.begin()) return kMergeRange;
  size_t k = static_cast<size_t>(it - below.starts.begin()) - 1;
  uint64_t cur = command.offset;
  uint64_t remaining = command.length;
  while (remaining > 0) {
    if (Cancelled()) return kCancelled;
    if (k >= below.commands.size()) return kMergeRange;
    const DeltaCommand& d = below.commands[k];
    uint64_t skip = cur - below.starts[k];
    uint64_t take = std::min(remaining, d.length - skip);
    DeltaCommand piece = d;
    piece.offset = d.offset + skip;
    piece.length = take;
    if (int rc = Resolve(piece, level - 1); rc != kOk) return rc;
    remaining -= take;
    cur += take;
    ++k;
  }
  return kOk;
}

int PatchMerger::WriteLiteralRun(XioStream* out, size_t first, size_t last, uint8_t* buffer) {
  uint64_t total = 0;
  for (size_t i = first; i < last; ++i) total += m_merged[i].length;  // within the last patch's output
  if (total == 0) return kOk;
  EncodedCommand header = EncodeLiteralHeader(total);
  if (out->fd_bio_write(header.bytes, header.size) != 0) {
    API_LOG_ERRNO("fd_bio_write");
    return kIoError;
  }
  for (size_t i = first; i < last; ++i) {
    const DeltaCommand& piece = m_merged[i];
    if (piece.length == 0) continue;
    XioFile& file = m_inputs[static_cast<size_t>(piece.patch_index)]->file;
    if (int rc = CopyFileRange(&file, piece.offset + 4, piece.length, out, buffer, kXioBufferSize, m_cancel);
        rc != kOk) {
      return rc;
    }
  }
  return kOk;
}

int PatchMerger::WriteOutput(const std::string& output, uint8_t* buffer) {
  XioFile file;
  if (file.fd_open_write(output.c_str()) != 0) {
    API_LOG_ERRNO("fd_open_write");
    return kIoError;
  }
  XioStream out;
  (void)out.attach(&file, kXioBufferSize);
  int rc = kOk;
  uint8_t magic[4];
  PutBe32(magic, kDeltaMagic);
  if (out.fd_bio_write(magic, 4) != 0) {
    API_LOG_ERRNO("fd_bio_write_int<uint32_t>");
    rc = kInvalid;
  }
  size_t i = 0;
  while (rc == kOk && i < m_merged.size()) {
    if (Cancelled()) {
      rc = kCancelled;
      break;
    }
    if (m_merged[i].is_literal) {
      size_t j = i;
      while (j < m_merged.size() && m_merged[j].is_literal) ++j;
      rc = WriteLiteralRun(&out, i, j, buffer);
      i = j;
      continue;
    }
    if (m_merged[i].length > 0) {
      EncodedCommand copy = EncodeCopy(m_merged[i].offset, m_merged[i].length);
      if (out.fd_bio_write(copy.bytes, copy.size) != 0) {
        API_LOG_ERRNO("fd_bio_write");
        rc = kIoError;
      }
    }
    ++i;
  }
  return FinishPatch(&out, &file, rc);
}

void PatchMerger::CloseInputs() {
  for (auto& in : m_inputs) {
    in->reader.release();
    (void)in->file.close();
  }
  m_inputs.clear();
}

int PatchMerger::MergeGroup(const std::vector<std::string>& paths, uint8_t* buffer) {
  m_merged.clear();
  CloseInputs();
  m_inputs.reserve(paths.size());
  for (const std::string& path : paths) {
    m_inputs.push_back(std::make_unique<PatchInput>());
    m_inputs.back()->path = path;
  }
  int rc = kOk;
  for (size_t i = 0; rc == kOk && i < m_inputs.size(); ++i) rc = ParseInput(i, buffer);
  if (rc != kOk) return rc;
  const size_t top = m_inputs.size() - 1;
  for (const DeltaCommand& c : m_inputs[top]->commands) {
    if (Cancelled()) return kCancelled;
    if ((rc = Resolve(c, top)) != kOk) return rc;
  }
  return kOk;
}

int PatchMerger::MergeChain(bool in_memory, uint8_t* buffer) {
  const std::string folder = m_scratch_folder.empty() ? FolderOf(m_output) : m_scratch_folder;
  m_carried = std::make_unique<ScratchPatch>();
  size_t next = 0;
  for (;;) {
    std::vector<std::string> group;
    group.reserve(kMergeGroupSize);
    if (!m_carried->path().empty()) group.push_back(m_carried->path());
    while (group.size() < kMergeGroupSize && next < m_paths.size()) group.push_back(m_paths[next++]);
    const bool last = next == m_paths.size();
    ScratchPatch target;
    if (!last && target.Create(folder) != kOk) return kIoError;
    int rc = MergeGroup(group, buffer);
    // The last group's inputs stay open for the literal data of its pieces.
    if (last && in_memory) return rc;
    if (rc == kOk) rc = WriteOutput(last ? m_output : target.path(), buffer);
    CloseInputs();
    if (rc != kOk || last) return rc;
    m_carried->Swap(&target);  // the previous carried patch goes with `target`
  }
}

int PatchMerger::Run(bool in_memory) {
  Release();
  m_memory_exhausted = false;
  if (m_paths.empty() || (!in_memory && m_output.empty())) {
    API_LOG("invalid arguments (patches = %zu, output = '%s')", m_paths.size(), m_output.c_str());
    return kInvalid;
  }
  ChunkBuffer buffer = TakeChunkBuffer();
  if (!buffer) {
    m_memory_exhausted = true;
    return kIoError;
  }
  try {
    int rc = MergeChain(in_memory, buffer.get());
    if (rc != kOk || !in_memory) {
      CloseInputs();
      m_carried.reset();
    }
    return rc;
  } catch (const std::bad_alloc&) {
    // Command lists and rings are allocated as the inputs are read.
    API_LOG("mergeDeltas: out of memory");
    Release();
    m_memory_exhausted = true;
    errno = ENOMEM;
    return kIoError;
  }
}

int PatchMerger::mergeDeltas() { return Run(false); }

int PatchMerger::MergeInMemory() { return Run(true); }

int PatchMerger::ReadLiteral(const DeltaCommand& piece, uint64_t skip, uint8_t* buffer, size_t length) {
  XioFile& file = m_inputs[static_cast<size_t>(piece.patch_index)]->file;
  if (file.fd_seek(piece.offset + 4 + skip) != 0) {
    API_LOG_ERRNO("fd_seek");
    return kIoError;
  }
  for (size_t got = 0; got < length;) {
    ssize_t n = file.fd_read(buffer + got, length - got);
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the patch shrank since it was parsed
      API_LOG_ERRNO("fd_read");
      return kIoError;
    }
    got += static_cast<size_t>(n);
  }
  return kOk;
}

void PatchMerger::Release() {
  CloseInputs();
  m_merged.clear();
  m_carried.reset();
}

}  // namespace delta
