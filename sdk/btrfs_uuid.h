// Uuids of btrfs volumes: the file-system id of a mounted volume (through
// the file-system information ioctl) and the device uuid from the primary
// superblock of a device or image file.
#pragma once

#include <cstdint>
#include <string>

namespace SDK {

constexpr uint64_t kBtrfsMagic = 0x5F42485266535F4DULL;  // "_BHRfS_M"
constexpr off_t kBtrfsSuperblockOffset = 0x10000;
constexpr size_t kBtrfsSuperblockSize = 4096;
constexpr size_t kBtrfsMagicOffset = 0x40;        // in the superblock
constexpr size_t kBtrfsDeviceUuidOffset = 0x10B;  // uuid of the device item

// The file-system id of the btrfs volume mounted at `mount_point`, as
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx". Returns 0 or -1 (logged).
[[nodiscard]] int BtrfsFsUuid(const std::string& mount_point, std::string* uuid);

// The device uuid read from the primary superblock of `device` (a block
// device or an image file), formatted as BtrfsFsUuid. Returns 0, or -1
// (logged) when the device cannot be read or the superblock magic differs.
// Messages name the module "btrfs/btrfs", or "btrfs/btrfs-old" when
// `old_reader` is set (the older copy of the reader).
[[nodiscard]] int BtrfsDeviceUuid(const std::string& device, std::string* uuid, bool old_reader = false);

}  // namespace SDK
