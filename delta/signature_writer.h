// SignatureWriter: a file reader output that writes the signature of the
// content streamed through it, one entry per block, entries of each chunk
// going out with one write (asynchronous unless they are few, see
// XioRequest::submit_or_write).
#pragma once

#include <string>
#include <vector>

#include "delta/block_hasher.h"
#include "delta/content_output.h"
#include "delta/xio_file.h"
#include "delta/xio_request.h"

namespace delta {

class SignatureWriter : public ContentOutput {
 public:
  // Block length 0 keeps the default 2048; strong length outside 1..16 keeps 8.
  SignatureWriter(std::string path, uint32_t block_length, uint32_t strong_length);
  // Opens the output and writes the 12-byte header. 0 or -1.
  int Open() override;
  // Cuts the chunk into blocks (a block may span chunks) and writes their
  // entries or starts writing them. 0 or -1.
  int Write(const uint8_t* data, size_t length) override;
  // Waits for the entries of the last chunk. 0 or -1.
  int Flush() override;
  // Writes the entry of a short last block and closes the output. 0 or -1.
  int Finish() override;
  void Abandon() override;

  uint32_t block_length() const { return m_block_length; }
  uint32_t strong_length() const { return m_strong_length; }

 private:
  void AppendEntries(const BlockSum* sums, size_t count);

  std::string m_path;
  uint32_t m_block_length;
  uint32_t m_strong_length;
  XioFile m_file;
  std::vector<uint8_t> m_partial;  // 2 x block length; the first m_partial_fill bytes held
  size_t m_partial_fill = 0;
  std::vector<uint8_t> m_entries;
  std::vector<BlockSum> m_sums;
  BlockHasher m_hasher;
  // Last, so that it is destroyed first: a write in flight is waited for
  // before the entry buffer and the file go away.
  XioRequest m_request;
};

}  // namespace delta
