// Reverse patches: the interval list and its writer.
#include "delta/reverse_patch.h"

#include <algorithm>

#include "delta/patch_output.h"
#include "delta/xio_log.h"
#include "delta/xio_stream.h"

namespace delta {

void ReuseIntervals::Insert(uint64_t start, uint64_t length, uint64_t new_offset) {
  if (length == 0) return;
  auto it = std::lower_bound(m_list.begin(), m_list.end(), start,
                             [](const ReuseInterval& iv, uint64_t s) { return iv.start < s; });
  size_t at = static_cast<size_t>(it - m_list.begin());
  m_list.insert(it, ReuseInterval{start, length, new_offset});
  size_t a = (at > 0 && m_list[at - 1].end() > start) ? at - 1 : at;
  while (a + 1 < m_list.size()) {
    ReuseInterval& A = m_list[a];
    ReuseInterval& B = m_list[a + 1];
    if (A.end() <= B.start) break;
    if (A.start == B.start || B.end() <= A.end()) {
      if (B.length > A.length) {
        A.length = B.length;
        A.new_offset = B.new_offset;
      }
      m_list.erase(m_list.begin() + static_cast<ptrdiff_t>(a + 1));
      continue;
    }
    uint64_t v = A.end() - B.start;
    if (A.length >= B.length) {
      B.start += v;
      B.new_offset += v;
      B.length -= v;
    } else {
      A.length -= v;
    }
    ++a;
  }
}

namespace {

// Copies basis [from, to) into the patch as one literal command.
int WriteBasisLiteral(XioFile* basis, XioStream* out, uint64_t from, uint64_t to, uint8_t* buffer,
                      size_t buffer_size) {
  if (to <= from) return kOk;
  EncodedCommand header = EncodeLiteralHeader(to - from);
  if (out->fd_bio_write(header.bytes, header.size) != 0) {
    API_LOG_ERRNO("fd_bio_write");
    return kIoError;
  }
  return CopyFileRange(basis, from, to - from, out, buffer, buffer_size, nullptr);
}

}  // namespace

int WriteReversePatch(const DeltaCommandList& commands, XioFile* basis, const std::string& path, uint8_t* buffer,
                      size_t buffer_size) {
  uint64_t basis_size = 0;
  if (basis->fd_stat(&basis_size) != 0) {
    API_LOG_ERRNO("fd_stat");
    return kIoError;
  }
  ReuseIntervals list;
  uint64_t new_offset = 0;
  for (const DeltaCommand& c : commands) {
    if (!c.is_literal) list.Insert(c.offset, c.length, new_offset);
    new_offset += c.length;
  }
  XioFile file;
  if (file.fd_open_write(path.c_str()) != 0) {
    API_LOG_ERRNO("fd_open_write");
    return kIoError;
  }
  XioStream out;
  (void)out.attach(&file, kXioBufferSize);
  uint8_t magic[4];
  PutBe32(magic, kDeltaMagic);
  int rc = kOk;
  if (out.fd_bio_write(magic, 4) != 0) {
    API_LOG_ERRNO("fd_bio_write");
    rc = kIoError;
  }
  uint64_t done = 0;
  for (const ReuseInterval& iv : list.intervals()) {
    if (rc != kOk) break;
    rc = WriteBasisLiteral(basis, &out, done, iv.start, buffer, buffer_size);
    if (rc != kOk) break;
    EncodedCommand copy = EncodeCopy(iv.new_offset, iv.length);
    if (out.fd_bio_write(copy.bytes, copy.size) != 0) {
      API_LOG_ERRNO("fd_bio_write");
      rc = kIoError;
    }
    done = iv.end();
  }
  if (rc == kOk) rc = WriteBasisLiteral(basis, &out, done, basis_size, buffer, buffer_size);
  return FinishPatch(&out, &file, rc);
}

}  // namespace delta
