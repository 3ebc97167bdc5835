// The platform's shared-folder calls, answered from
// PlatformPath("/etc/orva/shares.conf"): one "[share name]" section per share
// with key=value lines (values may be double-quoted; "#" and ";" start
// comment lines):
//   path=/volume1/photo        the share's folder (required)
//   encryption=yes|no          an encrypted share
//   mounted=yes|no             an encrypted share that is unlocked (default yes)
//   recycle_bin=yes|no         recycle bin enabled
//   recycle_bin_admin_only=yes|no
//   win_acl=yes|no             the share uses Windows ACLs
//   skip_smb_perm=yes|no
//   gluster=yes|no
//   status=N                   the status word (decimal or 0x-hex; default 0)
//   read_write=a,b  read_only=c  no_access=d      user rights
//   read_only_registered_by=name,...              read-only registrants
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct OrvaShare {
  std::string name;
  std::string path;
  bool is_encryption = false;
  bool is_mounted = true;
  bool recycle_bin = false;
  bool recycle_bin_admin_only = false;
  bool win_acl = false;
  bool skip_smb_perm = false;
  bool gluster = false;
  uint32_t status = 0;
  std::vector<std::string> read_write;
  std::vector<std::string> read_only;
  std::vector<std::string> no_access;
  std::vector<std::string> read_only_registered_by;
};

// User right codes of QLIBShareUserRightGet.
constexpr int kShareRightReadOnly = 1;
constexpr int kShareRightReadWrite = 2;
constexpr int kShareRightNoAccess = 4;

// Parses the text of a shares file. Returns 0 with `*out` holding every
// share in file order, or -1 (kPlatformErrCorrupt) on a malformed line, an
// unknown key, a bad value, a section without path= or a repeated name.
[[nodiscard]] int ParseSharesConf(std::string_view text, std::vector<OrvaShare>* out);

// Fetches the share called `name`. 0 with `*out` set, or -1 with `*out`
// untouched (kPlatformErrNotFound, kPlatformErrIo, kPlatformErrCorrupt).
[[nodiscard]] int ORVAShareGet(const std::string& name, std::unique_ptr<OrvaShare>* out);

// The share's path into `buf`. 0 or -1.
[[nodiscard]] int ORVASharePathGet(const std::string& name, char* buf, size_t size);

// The recycle-bin folder of the share whose folder is `share_path`:
// `share_path` followed by "/#recycle". 0 or -1.
[[nodiscard]] int ORVAShareBinPathGet(const std::string& share_path, char* buf, size_t size);

// Share flags. Each returns 1 or 0, or -1 (kPlatformErrBadParameter) for a
// null share.
[[nodiscard]] int QLIBShareIsEncryptionGet(const OrvaShare* share);
// 1 while an encrypted share is locked (not mounted), else 0.
[[nodiscard]] int QLIBShareIsEncryptedGet(const OrvaShare* share);
[[nodiscard]] int QLIBShareIsWinShareGet(const OrvaShare* share);
[[nodiscard]] int QLIBShareIsSkipSmbPermGet(const OrvaShare* share);
[[nodiscard]] int QLIBShareRecycleStatusGet(const OrvaShare* share);
[[nodiscard]] int QLIBShareRecycleAdminOnlyStatusGet(const OrvaShare* share);
[[nodiscard]] int QLIBIsGlusterShare(const OrvaShare* share);

// The right of `user` on `share`: kShareRightNoAccess when listed in
// no_access=, else read-write or read-only as listed, else no access.
// -1 for a null share or an empty user name.
[[nodiscard]] int QLIBShareUserRightGet(const std::string& user, const OrvaShare* share);

// 1 when `name` is listed in read_only_registered_by= of the share called
// `share_name`, 0 when not, -1 when the share cannot be fetched.
[[nodiscard]] int ORVAShareAttrReadOnlyIsRegBy(const std::string& share_name, const std::string& name);

// The real path behind `path` (links resolved) into `buf`. 0 or -1.
[[nodiscard]] int ORVAPathResolve(const std::string& path, char* buf, size_t size);
