// ContentCopier: a stored content that needs no patch and no deciphering,
// copied from its open basis into a new file in one synchronous pass that
// also computes its MD4. For small contents this costs a read and a write;
// handing each write to an asynchronous writer (PatchFile's way, which pays
// for large contents) would cost more than the write itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delta/checksum.h"
#include "store/file_op_status.h"

class ContentCopier {
 public:
  // Copies at most `length` bytes that `from` holds after its current
  // offset to `to`, stopping early where `from` ends, and puts the MD4 of the
  // bytes copied, 32 lowercase hex digits, into `*md4_hex`. Knowing the
  // length spares the read that would find the end. 0, or -1 with
  // status->error kFileOpNoSpace when the destination ran out of space,
  // else kFileOpFailed.
  [[nodiscard]] int Copy(FileOpStatus* status, int from, int to, uint64_t length, std::string* md4_hex);

 private:
  std::vector<uint8_t> m_buffer;  // reused from one content to the next
  delta::Md4 m_md4;
};
