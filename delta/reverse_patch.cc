// Reverse patches: the interval list and its writer.
#include "delta/reverse_patch.h"

#include <algorithm>
#include <iterator>

#include "delta/patch_output.h"
#include "delta/xio_log.h"
#include "delta/xio_stream.h"

namespace delta {

// The walk compares the pair (A, B) of neighbours in list order. A is held
// out of the map while it may still change; B is the new interval when A is
// its predecessor, else the first interval in the map at or after A's start
// (the new interval goes before one with an equal start, so that one is B).
void ReuseIntervals::Insert(uint64_t start, uint64_t length, uint64_t new_offset) {
  if (length == 0) return;
  const ReuseInterval fresh{start, length, new_offset};
  ReuseInterval a = fresh;
  bool fresh_pending = false;  // the new interval is B of the first pair
  auto after = m_list.lower_bound(start);
  if (after != m_list.begin()) {
    auto before = std::prev(after);
    if (before->first + before->second.length > start) {
      a = ReuseInterval{before->first, before->second.length, before->second.new_offset};
      m_list.erase(before);
      fresh_pending = true;
    }
  }
  for (;;) {
    ReuseInterval b;
    if (fresh_pending) {
      b = fresh;  // overlaps A by the choice of A
      fresh_pending = false;
    } else {
      auto it = m_list.lower_bound(a.start);
      if (it == m_list.end()) break;
      b = ReuseInterval{it->first, it->second.length, it->second.new_offset};
      if (a.end() <= b.start) break;
      m_list.erase(it);
    }
    if (a.start == b.start || b.end() <= a.end()) {
      if (b.length > a.length) {
        a.length = b.length;
        a.new_offset = b.new_offset;
      }
      continue;  // B is dropped; A meets the next one
    }
    uint64_t v = a.end() - b.start;
    if (a.length >= b.length) {
      b.start += v;
      b.new_offset += v;
      b.length -= v;
    } else {
      a.length -= v;
    }
    Put(a);
    a = b;
  }
  Put(a);
}

std::vector<ReuseInterval> ReuseIntervals::intervals() const {
  std::vector<ReuseInterval> out;
  out.reserve(m_list.size());
  for (const auto& [start, r] : m_list) out.push_back(ReuseInterval{start, r.length, r.new_offset});
  return out;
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
