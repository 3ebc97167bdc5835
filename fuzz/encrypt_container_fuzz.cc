// Deciphers arbitrary bytes as a stored-file container with a fixed key,
// reading in uneven steps, and checks that every outcome is a count plus a
// recorded error, never a crash or an overrun.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cat/encrypt_io.h"
#include "cat/io_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string key(64, '\x5c');
  int fd = memfd_create("container", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  if (lseek(fd, 0, SEEK_SET) != 0) abort();
  cat::File file(fd);
  // One reader for every input: attaching again resets it and keeps its
  // buffers, so an input costs no fresh 2 MiB of cleared memory.
  static cat::EncryptIO& io = *new cat::EncryptIO;
  if (io.SetKey(key, cat::kContainerIV) != 0 || io.Attach(&file) != 0) abort();
  // The step cycles through sizes around the cipher's block and piece.
  static const size_t steps[] = {1, 15, 16, 17, 1024, 16384};
  char buf[16384];
  size_t total = 0;
  for (size_t i = 0;; ++i) {
    const size_t want = steps[i % 6];
    ssize_t n = io.Read(buf, want);
    if (n < 0 || static_cast<size_t>(n) > want) abort();
    total += static_cast<size_t>(n);
    if (io.error() != cat::kIONoError || static_cast<size_t>(n) < want) break;
  }
  // A container never yields more plain bytes than it holds ciphertext.
  if (total > size) abort();
  const bool valid_size = size > 0 && size % 16 == 0;
  if (!valid_size && io.error() != cat::kIOFailed) abort();
  close(fd);
  return 0;
}
