// DeltaWriter. While a run of blocks continues, the next blocks of the input
// are hashed ahead in batches on both cores; the batch grows while the run
// holds and shrinks after a break, so little hashing is wasted at an edit.
// The decisions are those of checking one window at a time.
#include "delta/delta_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "delta/delta_format.h"
#include "delta/md4_blocks.h"
#include "delta/xio_log.h"
#include "delta/xio_stream.h"

namespace delta {
namespace {

constexpr size_t kInitialBuffer = 500;
constexpr size_t kMinBatch = 8;
constexpr size_t kMaxBatchBytes = 1048576;

// The batch after a break: at least one group of vector lanes, which costs
// about as much as a single block.
size_t MinBatch() { return std::max(kMinBatch, Md4BlockLanes()); }

}  // namespace

int DeltaWriter::Open() {
  try {
    m_in.resize(kInitialBuffer);
    m_out.reserve(kInitialBuffer);
  } catch (const std::bad_alloc&) {
    return kInvalid;
  }
  if (LoadSignature(&m_sig, m_signature_path) != 0) return kInvalid;
  if (m_file.fd_open_write(m_path.c_str()) != 0) return kInvalid;
  uint8_t magic[4];
  PutBe32(magic, kDeltaMagic);
  if (fd_write_all(&m_file, magic, 4) != 0) return kInvalid;
  m_in_len = 0;
  m_window = 0;
  m_sum = RollingSum();
  m_literal = kNone;
  m_run_open = false;
  m_batch_blocks = MinBatch();
  return kOk;
}

void DeltaWriter::AppendCommand(const EncodedCommand& c) { m_out.insert(m_out.end(), c.bytes, c.bytes + c.size); }

void DeltaWriter::EmitLiteral(size_t end) {
  if (m_literal == kNone) return;
  if (end > m_literal) {
    AppendCommand(EncodeLiteralHeader(end - m_literal));
    m_out.insert(m_out.end(), m_in.data() + m_literal, m_in.data() + end);
  }
  m_literal = kNone;
}

void DeltaWriter::EmitRun() {
  if (!m_run_open) return;
  const uint64_t block = m_sig.block_length;
  AppendCommand(EncodeCopy(m_run_start * block, m_run_length * block));
  m_run_open = false;
}

// Extends an open run over as many following whole blocks as match, hashing
// them ahead in one batch. Returns true when the window (now at the first
// block that did not match, or short) needs no further work here.
bool DeltaWriter::ExtendRunInBatch() {
  const size_t block = m_sig.block_length;
  size_t avail = (m_in_len - m_window) / block;
  uint64_t left_in_sig = m_sig.entry_count - (m_run_start + m_run_length);
  size_t cap = std::max<size_t>(1, kMaxBatchBytes / block);
  size_t count = std::min<size_t>({avail, m_batch_blocks, cap});
  if (left_in_sig < count) count = static_cast<size_t>(left_in_sig);
  if (count < 2) return false;
  m_batch.resize(count);
  if (!m_hasher.Hash(m_in.data() + m_window, count, m_sig.block_length, m_sig.block_length, m_batch.data()))
    return false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t next = static_cast<uint32_t>(m_run_start + m_run_length);
    const BlockSum& b = m_batch[i];
    if (m_sig.Weak(next) != b.sum.Weak() || std::memcmp(m_sig.Strong(next), b.strong, m_sig.strong_length) != 0) {
      // The window here is the first block that breaks the run.
      m_sum = b.sum;
      std::memcpy(m_window_md4, b.strong, 16);
      m_window_md4_known = true;
      m_batch_blocks = MinBatch();
      return false;
    }
    ++m_run_length;
    m_window += block;
  }
  m_batch_blocks = std::min(m_batch_blocks * 2, cap);
  // The window after the batch: a full block gets fresh sums, else it is partial.
  size_t rest = m_in_len - m_window;
  m_sum = RollingSum::Of(m_in.data() + m_window, std::min(rest, block));
  m_window_md4_known = false;
  return true;
}

bool DeltaWriter::TryMatch() {
  const uint8_t* window = m_in.data() + m_window;
  const uint32_t weak = m_sum.Weak();
  // MD4 of the window at most once; a failing digest counts as no match.
  auto window_md4 = [&] {
    if (!m_window_md4_known) m_window_md4_known = m_md4.Digest(window, m_sig.block_length, m_window_md4);
    return m_window_md4_known;
  };
  if (m_run_open) {
    uint64_t next = m_run_start + m_run_length;
    if (next < m_sig.entry_count && m_sig.Weak(static_cast<uint32_t>(next)) == weak && window_md4() &&
        std::memcmp(m_sig.Strong(static_cast<uint32_t>(next)), m_window_md4, m_sig.strong_length) == 0) {
      ++m_run_length;
      return true;
    }
    EmitRun();
  }
  const SignatureIndex::Pair *begin, *end;
  m_sig.index.Find(weak, &begin, &end);
  if (begin != end && window_md4()) {
    for (const SignatureIndex::Pair* p = begin; p != end; ++p) {
      if (std::memcmp(m_sig.Strong(p->block), m_window_md4, m_sig.strong_length) == 0) {
        EmitLiteral(m_window);
        m_run_open = true;
        m_run_start = p->block;
        m_run_length = 1;
        return true;
      }
    }
  }
  if (m_literal == kNone) m_literal = m_window;
  return false;
}

int DeltaWriter::Write(const uint8_t* data, size_t length) {
  const size_t block = m_sig.block_length;
  try {
    if (m_in_len + length > m_in.size()) m_in.resize(std::max(m_in_len + length, m_in.size() * 2));
  } catch (const std::bad_alloc&) {
    return kInvalid;
  }
  std::memcpy(m_in.data() + m_in_len, data, length);
  size_t old_len = m_in_len;
  m_in_len += length;
  if (m_sum.length < block) {
    size_t k = std::min(length, block - m_sum.length);
    m_sum.Extend(m_in.data() + old_len, k);
    m_window_md4_known = false;
    if (m_sum.length < block) return kOk;
  }
  for (;;) {
    if (TryMatch()) {
      m_window += block;
      m_window_md4_known = false;
      if (m_run_open && ExtendRunInBatch()) {
        if (m_sum.length < block) break;
        continue;
      }
      if (m_window_md4_known) continue;  // the batch stopped at a full window with known sums
      size_t rest = m_in_len - m_window;
      m_sum = RollingSum::Of(m_in.data() + m_window, std::min(rest, block));
      if (rest < block) break;
      continue;
    }
    m_window_md4_known = false;
    m_sum.RollOut(m_in[m_window]);
    ++m_window;
    if (m_in_len - m_window < block) break;
    m_sum.RollIn(m_in[m_window + block - 1]);
  }
  EmitLiteral(m_window);
  size_t rest = m_in_len - m_window;
  std::memmove(m_in.data(), m_in.data() + m_window, rest);
  m_in_len = rest;
  m_window = 0;
  if (!m_out.empty() && m_request.submit_or_write(&m_file, m_out.data(), m_out.size()) != 0) return kInvalid;
  return kOk;
}

int DeltaWriter::Flush() {
  int rc = kOk;
  if (m_request.in_flight() && m_request.wait_complete() != 0) rc = kInvalid;
  m_out.clear();
  return rc;
}

void DeltaWriter::Abandon() {
  if (m_request.in_flight()) (void)m_request.wait();
  m_out.clear();
  m_sig = Signature();
  m_in.clear();
  m_in.shrink_to_fit();
  (void)m_file.close();
  RemoveOutputFile(m_path);
}

int DeltaWriter::Finish() {
  int rc = Flush();  // the last chunk's commands are on file whether or not they went out at once
  if (rc == kOk && m_file.is_open()) {
    EmitRun();
    if (m_in_len > m_window) {
      m_literal = m_window;
      EmitLiteral(m_in_len);
    }
    if (!m_out.empty() && fd_write_all(&m_file, m_out.data(), m_out.size()) != 0) {
      API_LOG_ERRNO("fd_write");
      rc = kInvalid;
    } else {
      uint8_t end = 0;
      if (fd_write_all(&m_file, &end, 1) != 0) {
        API_LOG_ERRNO("fd_write_int");
        rc = kInvalid;
      }
    }
  }
  m_out.clear();
  m_sig = Signature();
  m_in.clear();
  m_in.shrink_to_fit();
  if (m_file.close() != 0) rc = kInvalid;
  return rc;
}

}  // namespace delta
