// DeltaWriter: a file reader output that writes the delta of the content
// streamed through it against the signature of an older content. A rolling
// window finds blocks of the old content at any byte position, also across
// chunk boundaries; runs of consecutive blocks become one copy command.
#pragma once

#include <string>
#include <vector>

#include "delta/block_hasher.h"
#include "delta/content_output.h"
#include "delta/signature.h"
#include "delta/xio_file.h"
#include "delta/xio_request.h"

namespace delta {

class DeltaWriter : public ContentOutput {
 public:
  DeltaWriter(std::string delta_path, std::string signature_path)
      : m_path(std::move(delta_path)), m_signature_path(std::move(signature_path)) {}
  // Loads the signature, opens the output and writes the magic. 0 or -1.
  int Open() override;
  // Consumes the chunk; commands found go out, asynchronously unless they are
  // few (see XioRequest::submit_or_write). 0 or -1.
  int Write(const uint8_t* data, size_t length) override;
  // Waits for the commands of the last chunk. 0 or -1.
  int Flush() override;
  // Writes an open copy run, the unmatched tail as a literal and the end
  // command, then closes the output. 0 or -1.
  int Finish() override;
  void Abandon() override;

 private:
  static constexpr size_t kNone = SIZE_MAX;

  bool TryMatch();
  bool ExtendRunInBatch();
  void EmitLiteral(size_t end);
  void EmitRun();
  void AppendCommand(const struct EncodedCommand& c);

  std::string m_path;
  std::string m_signature_path;
  Signature m_sig;
  XioFile m_file;
  std::vector<uint8_t> m_in;   // unconsumed input; the window starts at m_window
  size_t m_in_len = 0;
  std::vector<uint8_t> m_out;  // commands of the current chunk
  size_t m_window = 0;
  RollingSum m_sum;            // sums of the window; m_sum.length is its length
  size_t m_literal = kNone;    // start of the pending literal in m_in
  bool m_run_open = false;
  uint64_t m_run_start = 0;    // first block of the run
  uint64_t m_run_length = 0;   // blocks in the run
  bool m_window_md4_known = false;
  uint8_t m_window_md4[16];
  Md4 m_md4;
  BlockHasher m_hasher;
  std::vector<BlockSum> m_batch;
  size_t m_batch_blocks = 8;
  // Last, so that it is destroyed first: a write in flight is waited for
  // before the output buffer and the file go away.
  XioRequest m_request;
};

}  // namespace delta
