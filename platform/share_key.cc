/*
 * Reads a share's 64-byte cipher key from its file under the platform root. It refuses names that
 * leave the key folder, links, non-regular files, files open to group or others, and files of the
 * wrong size. Every failure goes through Fail, which wipes the caller's whole buffer before
 * setting the error code.
 */
#include "platform/share_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "fsutil/scoped_fd.h"
#include "platform/path_component.h"
#include "platform/platform_error.h"

namespace {

int Fail(unsigned char* buf, size_t size, int code) {
  if (buf != nullptr) OPENSSL_cleanse(buf, size);
  QLIBCErrSet(code);
  return -1;
}

}  // namespace

int ORVAShareEncDefaultKeyFileRead(const std::string& share_name, unsigned char* buf, size_t size) {
  if (buf == nullptr || size < kShareKeySize) return Fail(buf, size, kPlatformErrBadParameter);
  if (!IsSafePathComponent(share_name) || share_name.find("..") != std::string::npos) {
    return Fail(buf, size, kPlatformErrBadParameter);
  }
  const std::string path = PlatformPath("/etc/orva/share-keys/" + share_name + ".key");
  // O_NOFOLLOW makes a link at the last component fail with ELOOP, which is reported as a
  // permission error. O_NONBLOCK lets a FIFO open without waiting, after which it fails the
  // regular-file check.
  ScopedFd fd(fs_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    return Fail(buf, size, errno == ENOENT ? kPlatformErrNotFound : errno == ELOOP ? kPlatformErrPermission
                                                                                     : kPlatformErrIo);
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Fail(buf, size, kPlatformErrIo);
  // A key that others could have read or replaced is not trusted.
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Fail(buf, size, kPlatformErrPermission);
  }
  if (st.st_size != static_cast<off_t>(kShareKeySize)) return Fail(buf, size, kPlatformErrCorrupt);
  OPENSSL_cleanse(buf, size);
  size_t got = 0;
  while (got < kShareKeySize) {
    const ssize_t n = fs_read(fd.get(), buf + got, kShareKeySize - got);
    if (n < 0) return Fail(buf, size, kPlatformErrIo);
    if (n == 0) return Fail(buf, size, kPlatformErrCorrupt);
    got += static_cast<size_t>(n);
  }
  return 0;
}
