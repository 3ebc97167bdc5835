/*
 * Layers ContainerCipher over BufferedIO. The ring and output buffer inherited from BufferedIO
 * hold ciphertext, and m_plain holds deciphered bytes waiting to be read. SetKey must start both
 * directions before any transfer. Read deciphers the ring in 1024-byte pieces, refills it when
 * nothing is produced, and checks the padding once input ends. Write enciphers into the output
 * buffer and flushes when room runs short. FinishEncryption appends the padded last block, marks
 * the output closed and flushes it.
 */
#include "cat/encrypt_io.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cat/io_error.h"

namespace cat {
namespace {

// A piece is ciphered into a buffer only if it has piece + kBlockSize bytes free.
constexpr size_t kCipherPiece = 1024;

}  // namespace

// The qualified call runs this class's Close, which also frees m_plain, during destruction.
EncryptIO::~EncryptIO() { EncryptIO::Close(); }

int EncryptIO::SetKey(const std::string& key, const std::string& iv) {
  // If either direction fails, both are reset, so the object is never keyed for only one of them.
  if (m_encrypt.Start(key, iv, true) == 0 && m_decrypt.Start(key, iv, false) == 0) return 0;
  m_encrypt.Reset();
  m_decrypt.Reset();
  return -1;
}

int EncryptIO::Attach(const IOBase* endpoint) {
  // The ciphertext ring and output buffer each get half the plain buffer's size.
  if (AttachWithBuffers(endpoint, kPlainBufferSize / 2) != 0) return -1;
  try {
    // An existing buffer of the right size is kept when the object is attached again.
    if (m_plain.size() != kPlainBufferSize) m_plain.assign(kPlainBufferSize, 0);
  } catch (const std::bad_alloc&) {
    BufferedIO::Close();
    return -1;
  }
  m_plain_pos = m_plain_count = 0;
  return 0;
}

void EncryptIO::Close() {
  std::vector<unsigned char>().swap(m_plain);
  m_plain_pos = m_plain_count = 0;
  BufferedIO::Close();
}

// Moving the position back to the front once the buffer is empty lets DecipherRing append into the
// full free space.
size_t EncryptIO::TakePlain(char* buffer, size_t length) {
  const size_t n = std::min(length, m_plain_count);
  std::memcpy(buffer, m_plain.data() + m_plain_pos, n);
  m_plain_pos += n;
  m_plain_count -= n;
  if (m_plain_count == 0) m_plain_pos = 0;
  return n;
}

// Returns 0 when the ring is empty or the plain buffer lacks room for another piece. Ciphertext
// that does not fit stays in the ring for a later call.
ssize_t EncryptIO::DecipherRing() {
  size_t produced = 0;
  while (m_ring_count > 0) {
    const size_t piece = std::min(kCipherPiece, m_ring_count);
    unsigned char* out = m_plain.data() + m_plain_pos + m_plain_count;
    const size_t space = m_plain.size() - m_plain_pos - m_plain_count;
    // CBC deciphering can release a held-back block, so output may reach piece + 16 bytes.
    if (space < piece + ContainerCipher::kBlockSize) break;
    const ssize_t out_len =
        m_decrypt.Update(reinterpret_cast<const unsigned char*>(m_ring.data() + m_ring_pos), piece, out);
    if (out_len < 0) return -1;
    m_ring_pos += piece;
    m_ring_count -= piece;
    m_plain_count += static_cast<size_t>(out_len);
    produced += static_cast<size_t>(out_len);
  }
  if (m_ring_count == 0) m_ring_pos = 0;
  return static_cast<ssize_t>(produced);
}

// The unpadded tail is appended after the plain bytes still waiting to be read.
int EncryptIO::FinishDecryption() {
  // A failed padding check means a wrong key or a damaged or truncated
  // container; the caller must not take the shortened content for whole.
  const ssize_t out_len = m_decrypt.Finish(m_plain.data() + m_plain_pos + m_plain_count);
  if (out_len < 0) return -1;
  m_plain_count += static_cast<size_t>(out_len);
  return 0;
}

ssize_t EncryptIO::Read(void* buffer, size_t length) {
  if (m_endpoint == nullptr) return -1;
  // The context goes when the container ends; before that it is the key.
  if (!m_decrypt.is_started() && (m_flags & kEndOfInput) == 0) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = TakePlain(out, length);
  while (done < length) {
    if (!m_decrypt.is_started() || m_error != kIONoError) break;  // container ended or failed
    ssize_t produced = DecipherRing();
    // Nothing produced means the ring is empty or the plain buffer is full. FillRing(0) then tries
    // to fill all free ring space.
    if (produced == 0) {
      FillRing(0);
      if (m_error != kIONoError) break;
      produced = DecipherRing();
      // The padding is checked only after end of input and a drained ring, so the last block is
      // ciphered first.
      if (produced >= 0 && (m_flags & kEndOfInput) != 0 && m_ring_count == 0 && FinishDecryption() != 0) {
        produced = -1;
      }
    }
    // The container is over. Bytes already copied out are still counted, and kIOFailed tells the
    // caller the content is incomplete.
    if (produced < 0) {
      m_decrypt.Reset();
      m_error = kIOFailed;
      break;
    }
    done += TakePlain(out + done, length - done);
  }
  return static_cast<ssize_t>(done);
}

ssize_t EncryptIO::Write(const void* buffer, size_t length) {
  if (m_endpoint == nullptr || !m_encrypt.is_started()) return -1;
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    // Fewer than a block is ever held back, so one piece yields at most 1024 bytes: 15 held + 1024
    // = 1039 bytes give 64 blocks, which is 1024 bytes.
    if (m_out.size() - m_out_count < kCipherPiece) {
      // A failed flush ends the write with the plaintext count accepted so far; after a successful
      // one, the room check runs again.
      if (Flush() != 0) break;
      continue;
    }
    const size_t piece = std::min(kCipherPiece, length - done);
    const ssize_t out_len =
        m_encrypt.Update(in + done, piece, reinterpret_cast<unsigned char*>(m_out.data() + m_out_count));
    if (out_len < 0) {
      m_error = kIOFailed;
      break;
    }
    m_out_count += static_cast<size_t>(out_len);
    // Counts plaintext consumed, not ciphertext produced, matching the length the caller passed.
    done += piece;
  }
  return static_cast<ssize_t>(done);
}

int EncryptIO::FinishEncryption() {
  // Flushing first frees room in the output buffer for the final padded block.
  if (m_out_count > 0 && Flush() != 0) return -1;
  // With no endpoint or an already closed output there is nothing left to write, so a repeated
  // call returns 0.
  if (m_endpoint == nullptr || (m_flags & kOutputClosed) != 0) return 0;
  if (!m_encrypt.is_started()) return -1;
  const ssize_t out_len = m_encrypt.Finish(reinterpret_cast<unsigned char*>(m_out.data() + m_out_count));
  if (out_len < 0) return -1;
  m_out_count += static_cast<size_t>(out_len);
  // The container is complete in the buffer: a call after a failed flush
  // only writes out what is left.
  m_flags |= kOutputClosed;
  // If this flush fails, the final block stays buffered, and a later call only flushes it.
  return Flush();
}

}  // namespace cat
