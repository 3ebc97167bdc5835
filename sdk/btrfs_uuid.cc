/*
 * Reads btrfs uuids in two ways. For a mounted volume, the file-system id comes from an ioctl on
 * the opened mount directory, and its 16 bytes are printed in order. For a device or image, the
 * code seeks to the primary superblock, reads it whole, checks the magic read big-endian and
 * formats the device uuid found there. BtrfsDeviceUuid logs through BTRFS_ERROR, which picks the
 * module name from `old_reader`; BtrfsFsUuid always logs as btrfs/btrfs.
 */
#include "sdk/btrfs_uuid.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"
#include "fsutil/scoped_fd.h"

namespace SDK {
namespace {

constexpr char kComponent[] = "default_component";

// The first byte is the most significant, so bytes 01 23 give 0x0123; n must not exceed 8, or
// leading bytes shift out.
uint64_t BigEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Logs under the module name of the reader in use.
#define BTRFS_ERROR(old_reader, rest, ...)                                                   \
  do {                                                                                       \
    if (old_reader) {                                                                        \
      TESS_ERROR(kComponent, "[ERROR] btrfs/btrfs-old(%d): " rest __VA_OPT__(, ) __VA_ARGS__); \
    } else {                                                                                 \
      TESS_ERROR(kComponent, "[ERROR] btrfs/btrfs(%d): " rest __VA_OPT__(, ) __VA_ARGS__);     \
    }                                                                                        \
  } while (0)

}  // namespace

int BtrfsFsUuid(const std::string& mount_point, std::string* uuid) {
  ScopedFd fd(fs_open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] btrfs/btrfs(%d): open(%s): %s (%d)\n", mount_point.c_str(), std::strerror(err),
               err);
    return -1;
  }
  struct btrfs_ioctl_fs_info_args args;
  // The argument block is zeroed so no field holds stack garbage when the kernel reads it.
  std::memset(&args, 0, sizeof args);
  static_assert(BTRFS_IOC_FS_INFO == 0x8400941F);
  if (ioctl(fd.get(), BTRFS_IOC_FS_INFO, &args) != 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] btrfs/btrfs(%d): ioctl: %s (%d)\n", std::strerror(err), err);
    return -1;
  }
  const unsigned char* u = args.fsid;
  char text[40];
  // The 16 bytes print as 32 hex digits grouped 8-4-4-4-12; the 36 characters and the terminator
  // fit in 40.
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  *uuid = text;
  return 0;
}

int BtrfsDeviceUuid(const std::string& device, std::string* uuid, bool old_reader) {
  ScopedFd fd(fs_open(device.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    BTRFS_ERROR(old_reader, "Fail to open device path '%s': %s\n", device.c_str(), std::strerror(errno));
    return -1;
  }
  // Any result other than exactly 0x10000 counts as failure.
  if (lseek(fd.get(), kBtrfsSuperblockOffset, SEEK_SET) != kBtrfsSuperblockOffset) {
    BTRFS_ERROR(old_reader, "Fail to set the offset for btrfs volume '%s': %s\n", device.c_str(),
                std::strerror(errno));
    return -1;
  }
  unsigned char sb[kBtrfsSuperblockSize];
  size_t got = 0;
  // read may return fewer bytes than asked, so the loop continues until all 4096 are in.
  while (got < sizeof sb) {
    const ssize_t n = fs_read(fd.get(), sb + got, sizeof sb - got);
    if (n <= 0) {
      // A device that ends before the superblock does is as unreadable as one that fails.
      BTRFS_ERROR(old_reader, "Fail to read btrfs superblock '%s': %s\n", device.c_str(),
                  std::strerror(n < 0 ? errno : EIO));
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  // Reading the eight bytes big-endian makes the text "_BHRfS_M" equal kBtrfsMagic. With
  // "_BHRfS_X" the log shows 5f42485266535f58 against 5f42485266535f4d.
  const uint64_t magic = BigEndian(sb + kBtrfsMagicOffset, 8);
  if (magic != kBtrfsMagic) {
    BTRFS_ERROR(old_reader, "Magic mismatch %llx:%llx\n", static_cast<unsigned long long>(magic),
                static_cast<unsigned long long>(kBtrfsMagic));
    return -1;
  }
  const unsigned char* u = sb + kBtrfsDeviceUuidOffset;
  char text[40];
  // The first three groups are read big-endian, which prints their digits in byte order, so the
  // output has the same layout as BtrfsFsUuid; the test's bytes 01 23 45 67 … give "01234567-…".
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(BigEndian(u, 4)), static_cast<unsigned>(BigEndian(u + 4, 2)),
                static_cast<unsigned>(BigEndian(u + 6, 2)), u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  *uuid = text;
  return 0;
}

}  // namespace SDK
