// PatchMerger: parse every input into (start, command) lists, resolve the
// last patch's commands down the chain, and write the result.
#include "delta/patch_merger.h"

#include <algorithm>
#include <cstdlib>

#include "delta/patch_output.h"
#include "delta/xio_log.h"

namespace delta {

PatchMerger::~PatchMerger() = default;

void PatchMerger::AddPatch(const std::string& path) {
  auto input = std::make_unique<PatchInput>();
  input->path = path;
  m_inputs.push_back(std::move(input));
}

int PatchMerger::OpenInputs() {
  for (auto& in : m_inputs) {
    if (in->file.fd_open_read(in->path.c_str()) != 0) {
      API_LOG_ERRNO("fd_open_read");
      return kIoError;
    }
    (void)in->reader.attach(&in->file, kXioBufferSize);
    if (int rc = ReadPatchMagic(&in->reader, /*for_merge=*/true); rc != kOk) return rc;
  }
  return kOk;
}

int PatchMerger::ParseInput(PatchInput* in, uint8_t* scratch) {
  uint64_t out = 0;
  for (;;) {
    if (Cancelled()) return kCancelled;
    DeltaCommand c;
    int rc = DecodeCommand(&in->reader, &in->position, &c);
    if (rc == kOk) break;
    if (rc != kDecoded) return rc;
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
  return kOk;
}

int PatchMerger::Resolve(const DeltaCommand& command, size_t level) {
  // An empty command produces nothing, wherever it points.
  if (command.length == 0) return kOk;
  if (level == 0 || command.is_literal) {
    DeltaCommand piece = command;
    piece.patch_index = static_cast<int32_t>(level);
    m_merged.push_back(piece);
    return kOk;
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
  for (size_t i = first; i < last; ++i) total += m_merged[i].length;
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

int PatchMerger::WriteOutput(uint8_t* buffer) {
  XioFile file;
  if (file.fd_open_write(m_output.c_str()) != 0) {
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

int PatchMerger::mergeDeltas() {
  if (m_inputs.empty() || m_output.empty()) {
    API_LOG("invalid arguments (patches = %zu, output = '%s')", m_inputs.size(), m_output.c_str());
    return kInvalid;
  }
  m_merged.clear();
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(static_cast<uint8_t*>(std::malloc(kXioBufferSize)),
                                                        &std::free);
  int rc = buffer ? OpenInputs() : kIoError;
  for (size_t i = 0; rc == kOk && i < m_inputs.size(); ++i) rc = ParseInput(m_inputs[i].get(), buffer.get());
  if (rc == kOk) {
    const size_t top = m_inputs.size() - 1;
    for (const DeltaCommand& c : m_inputs[top]->commands) {
      if (Cancelled()) {
        rc = kCancelled;
        break;
      }
      if ((rc = Resolve(c, top)) != kOk) break;
    }
  }
  if (rc == kOk) rc = WriteOutput(buffer.get());
  for (auto& in : m_inputs) {
    in->reader.release();
    (void)in->file.close();
  }
  return rc;
}

}  // namespace delta
