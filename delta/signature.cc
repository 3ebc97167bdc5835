// Signature loading and the weak-sum index. Lookups happen once per byte of
// unmatched input, so a miss must be cheap: a bit filter answers most of them
// before the hash table of sorted groups is touched.
#include "delta/signature.h"

#include <algorithm>
#include <bit>
#include <new>

#include "delta/delta_format.h"
#include "delta/xio_log.h"

namespace delta {

uint32_t Signature::Weak(uint32_t block) const { return GetBe32(body.data() + size_t{block} * entry_size()); }

void SignatureIndex::Build(const uint8_t* body, uint32_t count, uint32_t entry_size) {
  // Sorted as plain 64-bit keys (weak sum, then block number): the cheapest
  // comparison there is, which matters most in unoptimised builds.
  std::vector<uint64_t> keys(count);
  for (uint32_t i = 0; i < count; ++i) keys[i] = uint64_t{GetBe32(body + size_t{i} * entry_size)} << 32 | i;
  std::sort(keys.begin(), keys.end());
  m_pairs.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    m_pairs[i] = {static_cast<uint32_t>(keys[i] >> 32), static_cast<uint32_t>(keys[i])};
  }
  // Filter of at least 16 bits per entry (between 2^12 and 2^30 bits).
  uint32_t bits_log = std::clamp<uint32_t>(std::bit_width(uint64_t{count} * 16), 12, 30);
  m_filter_shift = 32 - bits_log;
  m_filter.assign((size_t{1} << bits_log) / 64, 0);
  size_t slots = std::bit_ceil(std::max<size_t>(16, size_t{count} * 2));
  m_slots.assign(slots, Slot{0, 0, 0});
  m_slot_mask = static_cast<uint32_t>(slots - 1);
  for (uint32_t i = 0; i < count;) {
    uint32_t j = i;
    while (j < count && m_pairs[j].weak == m_pairs[i].weak) ++j;
    uint32_t weak = m_pairs[i].weak;
    uint32_t h = Hash(weak);
    m_filter[h >> 6] |= uint64_t{1} << (h & 63);
    uint32_t s = (weak * 0x85EBCA6Bu) & m_slot_mask;
    while (m_slots[s].count != 0) s = (s + 1) & m_slot_mask;
    m_slots[s] = {weak, i, j - i};
    i = j;
  }
}

void SignatureIndex::FindSlow(uint32_t weak, const Pair** begin, const Pair** end) const {
  for (uint32_t s = (weak * 0x85EBCA6Bu) & m_slot_mask; m_slots[s].count != 0; s = (s + 1) & m_slot_mask) {
    if (m_slots[s].weak == weak) {
      *begin = m_pairs.data() + m_slots[s].begin;
      *end = *begin + m_slots[s].count;
      return;
    }
  }
  *begin = *end = nullptr;
}

int ReadSignatureHeader(XioFile* file, Signature* sig) {
  uint8_t header[12];
  size_t got = 0;
  while (got < sizeof(header)) {
    ssize_t n = file->fd_read(header + got, sizeof(header) - got);
    if (n <= 0) return kInvalid;
    got += static_cast<size_t>(n);
  }
  if (GetBe32(header) != kSignatureMagic) {
    API_LOG("invalid signature header");
    return kInvalid;
  }
  uint32_t block_length = GetBe32(header + 4);
  uint32_t strong_length = GetBe32(header + 8);
  if (block_length == 0) {
    API_LOG("invalid signature block size");
    return kInvalid;
  }
  if (strong_length < 1 || strong_length > kMaxStrongLength) {
    API_LOG("invalid signature hash size");
    return kInvalid;
  }
  sig->block_length = block_length;
  sig->strong_length = strong_length;
  return kOk;
}

namespace {

// LoadSignature without its guard against a lack of memory.
int LoadSignatureBody(Signature* sig, const std::string& path) {
  XioFile file;
  if (file.fd_open_read(path.c_str()) != 0) return kInvalid;
  if (ReadSignatureHeader(&file, sig) != 0) return kInvalid;
  uint64_t size = 0;
  if (file.fd_stat(&size) != 0) {
    API_LOG_ERRNO("fd_stat");
    return kInvalid;
  }
  uint64_t entries = size < 12 ? 0 : (size - 12) / sig->entry_size();
  if (entries > UINT32_MAX) {
    API_LOG("invalid signature header");
    return kInvalid;
  }
  size_t body_size = static_cast<size_t>(entries) * sig->entry_size();
  sig->body.resize(body_size);
  size_t got = 0;
  while (got < body_size) {
    ssize_t n = file.fd_read(sig->body.data() + got, body_size - got);
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file shrank while it was read
      API_LOG_ERRNO("fd_read");
      return kInvalid;
    }
    got += static_cast<size_t>(n);
  }
  sig->entry_count = static_cast<uint32_t>(entries);
  sig->index.Build(sig->body.data(), sig->entry_count, sig->entry_size());
  return kOk;
}

}  // namespace

int LoadSignature(Signature* sig, const std::string& path) {
  try {
    return LoadSignatureBody(sig, path);
  } catch (const std::bad_alloc&) {
    API_LOG("LoadSignature: out of memory");
    return kInvalid;
  }
}

}  // namespace delta
