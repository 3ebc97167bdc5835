// SignatureWriter: whole blocks are hashed in place in the chunk; only a
// block that spans two chunks is gathered in the partial-block buffer.
#include "delta/signature_writer.h"

#include <cstring>
#include <new>

#include "delta/delta_format.h"
#include "delta/signature.h"
#include "delta/xio_stream.h"

namespace delta {

// Out-of-range arguments fall back to the defaults instead of failing, so later code never sees a
// zero block length.
SignatureWriter::SignatureWriter(std::string path, uint32_t block_length, uint32_t strong_length)
    : m_path(std::move(path)),
      m_block_length(block_length == 0 ? kDefaultBlockLength : block_length),
      m_strong_length(strong_length < 1 || strong_length > kMaxStrongLength ? kDefaultStrongLength
                                                                             : strong_length) {}

int SignatureWriter::Open() {
  try {
    // Between calls at most block length minus one byte waits here; a failed allocation becomes -1
    // instead of an exception.
    m_partial.resize(size_t{m_block_length} * 2);
  } catch (const std::bad_alloc&) {
    return kInvalid;
  }
  m_partial_fill = 0;
  if (m_file.fd_open_write(m_path.c_str()) != 0) return kInvalid;
  // The 12-byte header: magic, block length and strong length, four big-endian bytes each; a short
  // write fails Open.
  for (uint32_t v : {kSignatureMagic, m_block_length, m_strong_length}) {
    uint8_t be[4];
    PutBe32(be, v);
    if (fd_write_all(&m_file, be, 4) != 0) return kInvalid;
  }
  return kOk;
}

// Each entry is the big-endian weak sum followed by m_strong_length strong bytes; with strong
// length 8 an entry is 12 bytes.
void SignatureWriter::AppendEntries(const BlockSum* sums, size_t count) {
  // Sized once, then filled in place.
  const size_t entry = 4 + size_t{m_strong_length};
  size_t at = m_entries.size();
  m_entries.resize(at + count * entry);
  for (size_t i = 0; i < count; ++i, at += entry) {
    PutBe32(m_entries.data() + at, sums[i].sum.Weak());
    std::memcpy(m_entries.data() + at + 4, sums[i].strong, m_strong_length);
  }
}

int SignatureWriter::Write(const uint8_t* data, size_t length) {
  try {
    // The whole blocks of the chunk plus room for the block completed from m_partial; m_sums
    // serves both Hash calls.
    size_t blocks = length / m_block_length + 2;
    m_entries.reserve(m_entries.size() + (m_strong_length + 4) * blocks);
    m_sums.resize(blocks);
  } catch (const std::bad_alloc&) {
    return kInvalid;
  }
  // Example with block 2048: 1500 bytes held and a 1000-byte chunk take 548 to finish the block,
  // which is hashed alone; the other 452 go on below.
  if (m_partial_fill > 0) {
    size_t take = std::min(length, m_block_length - m_partial_fill);
    std::memcpy(m_partial.data() + m_partial_fill, data, take);
    m_partial_fill += take;
    data += take;
    length -= take;
    if (m_partial_fill == m_block_length) {
      if (!m_hasher.Hash(m_partial.data(), 1, m_block_length, m_block_length, m_sums.data())) return kInvalid;
      AppendEntries(m_sums.data(), 1);
      m_partial_fill = 0;
    }
  }
  size_t whole = length / m_block_length;
  if (whole > 0) {
    if (!m_hasher.Hash(data, whole, m_block_length, m_block_length, m_sums.data())) return kInvalid;
    AppendEntries(m_sums.data(), whole);
  }
  size_t rest = length - whole * m_block_length;
  // The tail is shorter than a block, so m_partial_fill stays below the block length; it waits for
  // the next chunk or Finish.
  std::memcpy(m_partial.data() + m_partial_fill, data + whole * m_block_length, rest);
  m_partial_fill += rest;
  // The entries of this chunk go out as one request; m_entries is cleared only by Flush, Finish or
  // Abandon, after any wait.
  if (!m_entries.empty() && m_request.submit_or_write(&m_file, m_entries.data(), m_entries.size()) != 0) {
    return kInvalid;
  }
  return kOk;
}

int SignatureWriter::Flush() {
  int rc = kOk;
  // Clearing makes the next chunk's entries start at the front of the buffer.
  if (m_request.in_flight() && m_request.wait_complete() != 0) rc = kInvalid;
  m_entries.clear();
  return rc;
}

void SignatureWriter::Abandon() {
  // Waits first so that no write is still using the entry buffer when the file is closed and
  // removed.
  if (m_request.in_flight()) (void)m_request.wait();
  m_entries.clear();
  m_partial_fill = 0;
  (void)m_file.close();
  RemoveOutputFile(m_path);
}

int SignatureWriter::Finish() {
  int rc = Flush();  // the last chunk's entries are on file whether or not they went out at once
  // A short last block is hashed with its true length; without leftover bytes no entry is added.
  if (rc == kOk && m_file.is_open() && m_partial_fill > 0) {
    BlockSum last;
    if (!m_hasher.Hash(m_partial.data(), 1, m_block_length, static_cast<uint32_t>(m_partial_fill), &last)) {
      rc = kInvalid;
    } else {
      AppendEntries(&last, 1);
      if (m_request.submit_or_write(&m_file, m_entries.data(), m_entries.size()) != 0 || Flush() != kOk) {
        rc = kInvalid;
      }
    }
  }
  m_partial_fill = 0;
  m_entries.clear();
  // A failed close turns success into -1.
  if (m_file.close() != 0) rc = kInvalid;
  return rc;
}

}  // namespace delta
