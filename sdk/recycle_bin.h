// Creation of a share's recycle-bin folder "#recycle" with its folder icon
// file.
#pragma once

#include <string>

namespace SDK {

// Creates `share_path`/#recycle when it does not exist: mode 0777, archive
// bits 0x204, an ACL of one full-control entry inherited below (for the
// administrators group, tag 4, when `admin_only` is set, else everyone, tag
// 8, id 101) when the volume keeps ACLs, and a "desktop.ini" with the
// recycle-bin icon (archive bits 0x203). Archive bits are skipped where the
// file system cannot keep them. Returns 0 (also when the folder exists) or
// -1 (logged).
[[nodiscard]] int CreateRecycleBin(const std::string& share_path, bool admin_only);

// Whether the home share has a recycle bin: "enable_homeshare_recyclebin"
// is "yes" in PlatformPath("/etc/orvainfo.conf").
[[nodiscard]] bool IsHomeShareRecycleBinEnabled();

}  // namespace SDK
