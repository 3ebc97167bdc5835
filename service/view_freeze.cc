/*
 * Keeps the list of frozen view ids in one shared text file, reading it to answer whether a view
 * is frozen and appending to it to freeze one. Every access goes through LockedFreezeFile, which
 * holds an exclusive flock for as long as it lives, so a check and an append never interleave with
 * another process doing the same. FreezeView first checks that a user owns the view unless the id
 * is 0. Then, under the lock, it scans the file with ListsView and appends the id only when it is
 * absent. Once the lock is released it may stop the native client.
 */
#include "service/view_freeze.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/platform_path.h"
#include "fsutil/logger.h"
#include "fsutil/fs_calls.h"
#include "sdk/fixed_file.h"
#include "service/daemon_messages.h"
#include "service/service_paths.h"
#include "userdb/user_manager.h"

namespace service {
namespace {

constexpr char kComponent[] = "service_ctrl_debug";

// The freeze file, open and flocked for the object's life. It lies in a
// folder every account can write to: a file that is not the package's own
// is never read (a planted "0" would freeze every view) and is replaced
// when writing.
class LockedFreezeFile {
 public:
  LockedFreezeFile(const std::string& path, bool for_writing)
      : m_fd(for_writing ? fixed_file::OpenOrCreate(path) : fixed_file::OpenExisting(path)) {
    if (m_fd < 0) {
      // Only a reader tolerates a missing file: m_fd stays negative without a log line, and
      // IsViewFrozen reads that as nothing frozen.
      if (!for_writing && errno == ENOENT) return;  // nothing frozen
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): open file '%s' failed: %s\n", path.c_str(),
                 std::strerror(errno));
      return;
    }
    // When the lock cannot be taken, the descriptor is closed and set to -1. Callers then see the
    // same state as after a failed open, and the destructor does nothing.
    if (fs_flock(m_fd, LOCK_EX) != 0) {
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): flock failed: %s\n", std::strerror(errno));
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~LockedFreezeFile() {
    if (m_fd < 0) return;
    (void)fs_flock(m_fd, LOCK_UN);
    ::close(m_fd);
  }
  LockedFreezeFile(const LockedFreezeFile&) = delete;
  LockedFreezeFile& operator=(const LockedFreezeFile&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

bool ListsView(int fd, uint64_t view_id) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = fs_read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    char* stop = nullptr;
    errno = 0;
    // strtoull skips leading blanks and stops at the first non-digit, so a line "42 x" counts as
    // 42. A line with no digits, or a number out of range (ERANGE), is skipped.
    const unsigned long long id = std::strtoull(line.c_str(), &stop, 10);
    if (stop == line.c_str() || errno != 0) continue;  // not a view id
    // An id of 0 anywhere in the file matches whatever view_id is asked about.
    if (id == 0 || id == view_id) return true;
  }
  return false;
}

}  // namespace

bool IsViewFrozen(uint64_t view_id) {
  const std::string path = PlatformPath(kFreezeFile);
  LockedFreezeFile file(path, false);
  return file.fd() >= 0 && ListsView(file.fd(), view_id);
}

int FreezeView(uint64_t view_id, bool stop_client) {
  // Only a view that a user owns is frozen; 0 stands for every view.
  if (view_id != 0) {
    UserInfo owner;
    if (UserManager::GetUserByDefaultView(view_id, &owner) != 1) {
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): view_id %llu not found a match user\n",
                 static_cast<unsigned long long>(view_id));
      return -1;
    }
  }
  const std::string path = PlatformPath(kFreezeFile);
  {
    LockedFreezeFile file(path, true);
    if (file.fd() < 0) return -1;
    if (ListsView(file.fd(), view_id)) {
      TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): view id %llu is already in freeze mode\n",
                 static_cast<unsigned long long>(view_id));
    } else {
      const std::string line = std::to_string(view_id) + "\n";
      // ListsView already left the offset at the end; the explicit seek keeps the new line
      // appended at the end no matter where the offset stands.
      if (lseek(file.fd(), 0, SEEK_END) < 0 || fs_write_full(file.fd(), line.data(), line.size()) != 0) {
        TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): write file '%s' failed: %s\n", path.c_str(),
                   std::strerror(errno));
        return -1;
      }
    }
  }
  // The client is stopped only after the lock scope has closed, and it is stopped even when the
  // view was already frozen.
  if (stop_client && StopNativeClient() < 0) return -1;
  return 0;
}

}  // namespace service
