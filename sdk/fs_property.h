// The file-system property of a path: which mounted volume holds it, its
// device, its file-system type and mount options. The mount table comes from
// "/proc/mounts"; tests pass a crafted table instead.
#pragma once

#include <string>

namespace SDK {

// File-system type codes.
constexpr int kFsOther = 0;
constexpr int kFsExt4 = 1;
constexpr int kFsBtrfs = 2;
constexpr int kFsEcryptfs = 3;  // an encrypted share mounted over its backing folder
constexpr int kFsExt3 = 4;

// The statfs magic of btrfs.
constexpr unsigned long kBtrfsSuperMagic = 0x9123683EUL;

struct FileSystemProperty {
  std::string mount_point;
  std::string device;
  std::string fs_type;  // as the mount table names it
  std::string options;  // mount options
  int type = kFsOther;
  bool read_only = false;
};

// The code of a file-system name ("ext4" 1, "btrfs" 2, "ecryptfs" 3, "ext3"
// 4, anything else 0).
[[nodiscard]] int FileSystemTypeCode(const std::string& fs_type);

// Probes the absolute path `path`: the mount-table entry whose mount point is
// the longest prefix of `path` at a "/" boundary (escapes such as "\040"
// decoded). A path on a file system whose statfs reports the btrfs magic has
// type 2 whatever the table says. Returns 0 with `*out` set, or -1 (logged)
// for a relative path, an unreadable table or no matching entry.
[[nodiscard]] int GetFileSystemProperty(const std::string& path, FileSystemProperty* out,
                                        const std::string& mounts_path = "/proc/mounts");

}  // namespace SDK
