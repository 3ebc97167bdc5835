/*
 * Copies a known number of bytes between descriptors through a reused 64 KiB buffer, feeding the
 * same bytes to an MD4 digest as they pass.
 */
#include "store/content_copy.h"

#include <algorithm>
#include <cerrno>

#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"

namespace {

constexpr char kComponent[] = "store_file_util_debug";
constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

int ContentCopier::Copy(FileOpStatus* status, int from, int to, uint64_t length, std::string* md4_hex) {
  // Set to failed up front, so every early return reports kFileOpFailed, including a read or
  // digest failure. Only a failed write maps errno, which is how ENOSPC becomes kFileOpNoSpace.
  status->error = kFileOpFailed;
  if (m_buffer.empty()) m_buffer.resize(kBufferSize);
  if (!m_md4.Init()) return -1;
  for (uint64_t left = length; left > 0;) {
    // Each read asks for no more than what is left; 70000 bytes, for example, go as 65536 and then
    // 4464.
    const ssize_t n = fs_read(from, m_buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, m_buffer.size())));
    if (n < 0) {
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): ContentCopier: read failed: errno %d\n", errno);
      return -1;
    }
    // A source shorter than length ends the copy here, and the digest then covers only the bytes
    // copied.
    if (n == 0) break;
    if (!m_md4.Update(m_buffer.data(), static_cast<size_t>(n))) return -1;
    if (fs_write_full(to, m_buffer.data(), static_cast<size_t>(n)) != 0) {
      status->error = FileOpStatusFromErrno(errno);
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): ContentCopier: write failed: errno %d\n", errno);
      return -1;
    }
    left -= static_cast<uint64_t>(n);
  }
  uint8_t digest[16];
  if (!m_md4.Final(digest)) return -1;
  *md4_hex = delta::HexDigest(digest);
  status->error = kFileOpOk;
  return 0;
}
