// The mounted-volume list of the platform, read from "/proc/mounts" (never
// re-rooted), and the registration of a package's service volume.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One line of the mount table with its fields decoded.
struct MountEntry {
  std::string device;
  std::string mount_point;
  std::string fs_type;
  std::string options;
  bool read_only = false;  // "ro" among the options
  // What the platform's volume list says about the volume (empty outside
  // ORVAVolumeListGet); see kVolumeMarkSyncable.
  std::string marks;
};

// In this stand-in the volume list marks with this text every volume that
// can hold a synced share: every mounted read-write volume. A read-only
// mount (a snapshot, a replica) carries no mark.
inline constexpr const char kVolumeMarkSyncable[] = "#snapshot";

// Decodes the octal escapes of a mount-table field (a backslash and three
// octal digits, as "\040" for a blank); other bytes are kept as they are.
[[nodiscard]] std::string DecodeMountField(std::string_view field);

// Reads the mount table at `mounts_path`. Returns 0 with every entry in file
// order, or -1 when the file cannot be read. Lines with fewer than four
// fields are skipped.
[[nodiscard]] int ReadMountTable(std::vector<MountEntry>* out, const std::string& mounts_path = "/proc/mounts");

// The platform's volume list: the mounted entries backed by a block device
// (device beginning with "/dev/"), each read-write one marked with
// kVolumeMarkSyncable. 0 or -1 as ReadMountTable.
[[nodiscard]] int ORVAVolumeListGet(std::vector<MountEntry>* out, const std::string& mounts_path = "/proc/mounts");

// Records that the package `service` keeps data on volumes, as the line
// registered="yes" in PlatformPath("/var/packages/<service>/volume_registration");
// unregistering removes the file. `service` must be a single path component.
// Return 0, or -1 (QLIBCErrGet tells why).
[[nodiscard]] int ORVAServiceVolumeRegister(const std::string& service);
[[nodiscard]] int ORVAServiceVolumeUnregister(const std::string& service);
// 1 when `service` is registered, 0 when not, -1 on error.
[[nodiscard]] int ORVAServiceVolumeIsRegistered(const std::string& service);
