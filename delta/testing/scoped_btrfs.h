// A small Btrfs file system on a loop device, for tests of block clones;
// mounted only for root with btrfs-progs and a free loop device.
#pragma once

#include <unistd.h>

#include <string>

#include "common/testing/sandbox.h"

namespace delta_test {

class ScopedBtrfs {
 public:
  explicit ScopedBtrfs(const testing_util::SandboxRoot& root)
      : m_image(root.Path("btrfs.img")), m_path(root.Path("btrfs")) {
    if (::geteuid() != 0 || testing_util::RunCommand("command -v mkfs.btrfs >/dev/null 2>&1") != 0) return;
    m_mounted = testing_util::RunCommand("truncate -s 200M '" + m_image + "' && mkfs.btrfs -q '" + m_image +
                                         "' >/dev/null 2>&1 && mkdir -p '" + m_path + "' && mount -o loop '" +
                                         m_image + "' '" + m_path + "' 2>/dev/null") == 0;
  }
  ~ScopedBtrfs() {
    if (m_mounted) (void)testing_util::RunCommand("umount '" + m_path + "'");
  }
  bool mounted() const { return m_mounted; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_image, m_path;
  bool m_mounted = false;
};

}  // namespace delta_test
