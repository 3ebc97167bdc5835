/*
 * Sets up a share's "#recycle" folder once. When the folder is missing, it is made and given
 * archive bits, plus a single-entry ACL where the file system supports ACLs. Then a desktop.ini
 * icon file is written into it and given archive bits of its own. IsHomeShareRecycleBinEnabled
 * reads one yes/no key of the platform settings.
 */
#include "sdk/recycle_bin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_stdio.h"
#include "fsutil/logger.h"
#include "platform/key_value.h"
#include "platform/orva_acl.h"
#include "platform/platform_error.h"
#include "sdk/reentrant_mutex.h"

namespace SDK {
namespace {

constexpr char kComponent[] = "default_component";

// Sets archive bits; a file system that cannot keep them is no failure.
bool SetArchiveBits(const std::string& path, uint32_t bits) {
  // QLIBCErrGet is consulted only when the bit call fails; a not-supported code then counts as
  // success.
  return QLIBCFileArchiveBitSet(path.c_str(), bits) == 0 || QLIBCErrGet() == kPlatformErrNotSupported;
}

bool WriteDesktopIni(const std::string& path) {
  int fd = -1;
  FILE* f = fs_fopen(path.c_str(), "w", &fd);
  if (f == nullptr) return false;
  std::fprintf(f, "[.ShellClassInfo]\n");
  std::fprintf(f, "IconFile=%%SystemRoot%%\\system32\\SHELL32.dll\n");
  std::fprintf(f, "IconIndex=32\n");
  // Write errors show on the stream's error flag, and fclose flushes and may fail too. fclose runs
  // first in the &&, so the stream is always closed and both results are checked.
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int CreateRecycleBin(const std::string& share_path, bool admin_only) {
  const std::string bin = share_path + "/#recycle";
  // Any existing entry at the path counts as done and returns 0 before the lock is taken.
  if (access(bin.c_str(), F_OK) == 0) return 0;
  SdkLock lock;
  if (fs_mkdir(bin.c_str(), 0777) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Fail to create recycle path '%s'\n", bin.c_str());
    return -1;
  }
  if (!SetArchiveBits(bin, 0x204)) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Fail to set archive bit to recycle path '%s'\n", bin.c_str());
    return -1;
  }
  // On a file system without ACL support, the bin keeps the umask-reduced mode from mkdir.
  if (ORVAACLIsSupport(bin.c_str()) == 1) {
    // The ACL has room for one entry. Only the entry's first field depends on admin_only (4 or 8);
    // the other values are passed as they stand.
    OrvaAclPtr acl = ORVAACLAlloc(1);
    std::unique_ptr<OrvaAce> ace = ORVAACLAceAlloc();
    if (!acl || !ace) {
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Fail to allocate ACL for path '%s'\n", bin.c_str());
      return -1;
    }
    *ace = OrvaAce{admin_only ? 4 : 8, 101, 0x1FFF, 6, true, 0};
    // Appending the entry and setting the whole ACL on the bin are short-circuited, and a failure
    // of either is reported the same way.
    if (ORVAACLAceAppend(acl.get(), ace.get()) != 0 || ORVAACLSet(bin.c_str(), -1, acl.get()) != 0) {
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Fail to apply ACL to recycle path '%s'\n", bin.c_str());
      return -1;
    }
  }
  const std::string ini = bin + "/desktop.ini";
  if (!WriteDesktopIni(ini)) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Fail to create icon file for recycle path '%s'\n", bin.c_str());
    return -1;
  }
  if (!SetArchiveBits(ini, 0x203)) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Fail to set archive bit to path '%s'\n", ini.c_str());
    return -1;
  }
  return 0;
}

// True only when the key matches "yes"; a missing file or key gives false.
bool IsHomeShareRecycleBinEnabled() {
  SdkLock lock;
  return QLIBCFileCheckKeyValue(PlatformPath("/etc/orvainfo.conf").c_str(), "enable_homeshare_recyclebin", "yes") ==
         1;
}

}  // namespace SDK
