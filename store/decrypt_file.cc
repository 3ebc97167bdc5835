#include "store/decrypt_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "cat/buffered_io.h"
#include "cat/encrypt_io.h"
#include "cat/io_error.h"
#include "store/enc_io_controller.h"
#include "store/removal_list.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"
#include "fsutil/scoped_fd.h"

namespace {

constexpr size_t kCopyStep = 16384;
constexpr char kComponent[] = "store_file_util_debug";

int32_t StatusFromWriteError(int io_error) {
  if (io_error == cat::kIONoSpace) return kFileOpNoSpace;
  if (io_error == cat::kIOFileTooLarge) return kFileOpFileTooLarge;
  return kFileOpFailed;
}

// The copy itself, from attached IO objects. 0 or -1 with status->error set.
int CopyThrough(FileOpStatus* status, cat::BufferedIO* reader, cat::BufferedIO* writer, cat::EncryptIO* encrypter,
                bool encrypt, const std::string& source, const std::string& destination) {
  std::vector<char> buffer(kCopyStep);
  for (;;) {
    errno = 0;  // a failed read call leaves its errno; a bad container leaves none
    ssize_t n = reader->Read(buffer.data(), buffer.size());
    if (reader->error() != cat::kIONoError || n < 0) {
      status->error = FileOpStatusFromErrno(errno);
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Failed to read from '%s'\n", source.c_str());
      return -1;
    }
    if (n == 0) break;
    (void)writer->Write(buffer.data(), static_cast<size_t>(n));  // a short write shows in the error
    if (writer->error() != cat::kIONoError) {
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Failed to write to '%s'\n", destination.c_str());
      status->error = StatusFromWriteError(writer->error());
      return -1;
    }
  }
  const int end_rc = encrypt ? encrypter->FinishEncryption() : writer->Flush();
  if (writer->error() != cat::kIONoError || end_rc != 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): File to handle encrypt file.\n");
    status->error = StatusFromWriteError(writer->error());
    return -1;
  }
  return 0;
}

}  // namespace

int DecryptFile(FileOpStatus* status, const std::string& source, const std::string& destination,
                const std::string& key, bool encrypt) {
  status->error = kFileOpFailed;
  TESS_DEBUG(kComponent, "[DEBUG] store-file-util(%d): %s file from %s to %s\n", encrypt ? "Encrypt" : "Decrypt",
             source.c_str(), destination.c_str());
  ScopedFd in(fs_open(source.c_str(), O_RDONLY));
  if (in.get() < 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Cannot open source file %s.\n", source.c_str());
    status->error = FileOpStatusFromErrno(err);
    return -1;
  }
  ScopedFd out(fs_open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (out.get() < 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Cannot open destination file %s.\n", destination.c_str());
    status->error = FileOpStatusFromErrno(err);
    return -1;
  }
  cat::File source_file(in.get());
  cat::File destination_file(out.get());
  EncIOController controller(status->cancel);
  cat::EncryptIO cipher_io;
  cat::BufferedIO plain_io;
  cat::BufferedIO* reader = encrypt ? &plain_io : &cipher_io;
  cat::BufferedIO* writer = encrypt ? static_cast<cat::BufferedIO*>(&cipher_io) : &plain_io;
  reader->SetController(&controller);
  writer->SetController(&controller);

  int rc = -1;
  if (cipher_io.SetKey(key, cat::kContainerIV) != 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Cannot set up the cipher for %s.\n", source.c_str());
  } else if (reader->Attach(&source_file) != 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Cannot load from file to EncryptIO.\n");
  } else if (writer->Attach(&destination_file) != 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): Cannot load from file to BufferIO.\n");
  } else {
    rc = CopyThrough(status, reader, writer, &cipher_io, encrypt, source, destination);
  }
  reader->Close();
  writer->Close();
  if (rc == 0) {
    status->error = kFileOpOk;
  } else {
    (void)fs_unlink(destination.c_str());  // best effort; the failure is already reported
  }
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
