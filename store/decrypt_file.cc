#include "store/decrypt_file.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>

#include "cat/container_cipher.h"
#include "delta/checksum.h"
#include "delta/chunk_pool.h"
#include "delta/xio_file.h"
#include "store/removal_list.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"
#include "fsutil/scoped_fd.h"

namespace {

constexpr char kComponent[] = "store_file_util_debug";
constexpr size_t kBlock = cat::ContainerCipher::kBlockSize;
// Output waits in its chunk until less than this much room is left, so that
// a small file is written in one call.
constexpr size_t kLeastRoom = 65536;
static_assert(kLeastRoom > kBlock && kLeastRoom < delta::kPooledChunkSize, "room for a read and the last block");

int32_t StatusFromWriteErrno(int err) {
  return err == EFBIG ? kFileOpFileTooLarge : FileOpStatusFromErrno(err);
}

// One container's transformation from descriptor to descriptor. Both
// buffers come from the chunk pool: a folder of small files costs no fresh
// memory per file.
class Transformer {
 public:
  Transformer(FileOpStatus* status, const std::string& source, const std::string& destination, bool encrypt)
      : m_status(status), m_source(source), m_destination(destination), m_encrypt(encrypt) {}

  // Streams `in` through `cipher` (started) into `out`, feeding the plain
  // side to `md4` when given. 0 or -1 with status->error set.
  int Run(int in, int out, cat::ContainerCipher* cipher, delta::Md4* md4) {
    delta::ChunkBuffer from = delta::TakeChunkBuffer();
    delta::ChunkBuffer to = delta::TakeChunkBuffer();
    if (!from || !to) return ReadFailed(ENOMEM);
    size_t held = 0;  // transformed bytes waiting in `to`
    for (;;) {
      if (m_status->cancel != nullptr && __atomic_load_n(m_status->cancel, __ATOMIC_RELAXED) != 0) {
        return ReadFailed(ECANCELED);
      }
      // A read of n bytes yields at most n + kBlock - 1; the end, at most kBlock.
      const ssize_t n = fs_read(in, from.get(), delta::kPooledChunkSize - held - kBlock);
      if (n < 0) return ReadFailed(errno);
      const ssize_t made = n > 0 ? cipher->Update(from.get(), static_cast<size_t>(n), to.get() + held)
                                 : cipher->Finish(to.get() + held);
      if (made < 0) return ReadFailed(0);  // an invalid container (or a cipher failure)
      if (md4 != nullptr) {
        const bool fed = m_encrypt ? md4->Update(from.get(), static_cast<size_t>(n))
                                   : md4->Update(to.get() + held, static_cast<size_t>(made));
        if (!fed) return ReadFailed(0);
      }
      held += static_cast<size_t>(made);
      if (n == 0 || delta::kPooledChunkSize - held < kLeastRoom) {
        if (held > 0 && fs_write_full(out, to.get(), held) != 0) {
          m_status->error = StatusFromWriteErrno(errno);
          TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Failed to write to '%s'\n", m_destination.c_str());
          return -1;
        }
        held = 0;
      }
      if (n == 0) return 0;
    }
  }

 private:
  int ReadFailed(int err) {
    m_status->error = FileOpStatusFromErrno(err);
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Failed to read from '%s'\n", m_source.c_str());
    return -1;
  }

  FileOpStatus* m_status;
  const std::string& m_source;
  const std::string& m_destination;
  bool m_encrypt;
};

// Logs that the `what` file `path` cannot be opened and sets the status
// from errno.
void OpenFailed(FileOpStatus* status, const char* what, const std::string& path) {
  const int err = errno;
  TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Cannot open %s file %s.\n", what, path.c_str());
  status->error = FileOpStatusFromErrno(err);
}

}  // namespace

int DecryptDescriptor(FileOpStatus* status, int in, int out, const std::string& source,
                      const std::string& destination, const std::string& key, bool encrypt, std::string* md4_hex) {
  status->error = kFileOpFailed;
  int rc = -1;
  cat::ContainerCipher cipher;
  std::optional<delta::Md4> md4;
  if (md4_hex != nullptr) md4.emplace();
  if (cipher.Start(key, cat::kContainerIV, encrypt) != 0 || (md4 && !md4->Init())) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Cannot set up the cipher for %s.\n", source.c_str());
  } else {
    Transformer transformer(status, source, destination, encrypt);
    rc = transformer.Run(in, out, &cipher, md4 ? &*md4 : nullptr);
  }
  cipher.Reset();  // the key schedule goes now, whatever happened
  uint8_t digest[16];
  if (rc == 0 && md4 && !md4->Final(digest)) rc = -1;
  if (rc == 0) {
    status->error = kFileOpOk;
    if (md4_hex != nullptr) *md4_hex = delta::HexDigest(digest);
  }
  return rc;
}

int DecryptFile(FileOpStatus* status, const std::string& source, const std::string& destination,
                const std::string& key, bool encrypt, std::string* md4_hex) {
  status->error = kFileOpFailed;
  TESS_DEBUG(kComponent, "[DEBUG] store-file-util(%d): %s file from %s to %s\n", encrypt ? "Encrypt" : "Decrypt",
             source.c_str(), destination.c_str());
  ScopedFd in(fs_open(source.c_str(), O_RDONLY));
  if (in.get() < 0) {
    OpenFailed(status, "source", source);
    return -1;
  }
  // The destination is often a fresh temporary file: emptied only when it
  // is not empty, so that ext4 does not flush it to disk when it closes.
  delta::XioFile out;
  if (out.fd_open_write(destination.c_str()) != 0) {
    OpenFailed(status, "destination", destination);
    return -1;
  }

  const int rc = DecryptDescriptor(status, in.get(), out.fd(), source, destination, key, encrypt, md4_hex);
  if (rc != 0) (void)fs_unlink(destination.c_str());  // best effort; the failure is already reported
  TESS_DEBUG(kComponent, "[DEBUG] store-file-util(%d): Done for the En/Decryption.\n");
  return rc;
}

int DecryptToTempCopy(FileOpStatus* status, const char* operation, const std::string& source, const std::string& key,
                      const std::string& tmp_folder, RemovalList* removals, std::string* copy) {
  ustring path;
  if (FSCreateTempPath(tmp_folder, &path) < 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): %s: FSCreateTempPath in (%s) failed\n", operation,
               tmp_folder.c_str());
    return -1;
  }
  removals->Add(path);
  if (DecryptFile(status, source, path, key, false) != 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): %s: DecryptFile (%s -> %s) failed\n", operation,
               source.c_str(), path.c_str());
    return -1;
  }
  status->error = kFileOpFailed;
  *copy = path;
  return 0;
}
