/*
 * Reads and writes the package's key-value settings through QLIBCFileGetKeyValue and
 * QLIBCFileSetKeyValue, passing each fixed path through PlatformPath first. GetPort and SetPort
 * take a SettingsLock, a lock on a separate lock file held for the call's scope, so reading the
 * port and writing back the default cannot interleave with another port writer. The enable flag
 * and the database volume are read and written without that lock. GetConfFolder builds on
 * GetDbVolume.
 */
#include "service/service_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/platform_path.h"
#include "fsutil/fixed_file.h"
#include "fsutil/logger.h"
#include "platform/key_value.h"
#include "service/service_paths.h"

namespace service {
namespace {

constexpr char kComponent[] = "service_ctrl_debug";
// Buffer sizes handed to QLIBCFileGetKeyValue as sizeof(value); each buffer is zeroed first.
constexpr size_t kPortSize = 256;
constexpr size_t kVolumeSize = 1024;

// The settings lock file, open and locked for the object's life. It is a
// fixed file in a folder of the package: used only when trusted, otherwise
// made afresh (fsutil/fixed_file.h).
class SettingsLock {
 public:
  // m_fd is either the locked descriptor or negative; held() and the destructor both depend on
  // that.
  SettingsLock() : m_fd(fixed_file::OpenLocked(PlatformPath(kSettingLockFile), -1)) {
    if (m_fd < 0) {
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): fail to open file lock of %s\n",
                 PlatformPath(kSettingFile).c_str());
    }
  }
  ~SettingsLock() {
    if (m_fd >= 0) ::close(m_fd);  // drops the lock
  }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
  bool held() const { return m_fd >= 0; }

 private:
  int m_fd;
};

// Parses a whole decimal port number; -1 when `text` is not one.
int ParsePort(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // "70x" stops at 'x', so *end is not NUL; "70000" parses but exceeds 65535; "" leaves end ==
  // text. strtol also accepts leading blanks and a sign, so " +7001" gives 7001.
  if (end == text || *end != '\0' || value < 1 || value > 65535) return -1;
  return static_cast<int>(value);
}

}  // namespace

int GetPort(int* port) {
  // The lock stays held through the write-back of the default below.
  SettingsLock lock;
  if (!lock.held()) return -1;
  const std::string setting = PlatformPath(kSettingFile);
  char value[kPortSize] = {};
  const int rc = QLIBCFileGetKeyValue(setting.c_str(), "vesk_port", value, sizeof(value));
  // A negative rc fails the call; 0 or an empty value falls back to the default.
  if (rc < 0) return -1;
  if (rc == 0 || value[0] == '\0') {
    const std::string fallback = std::to_string(kDefaultPort);
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): fail to set getPort, Set default port back %s\n",
               fallback.c_str());
    // A failed write-back is only logged: the caller still gets 6690 and 0, and the next call
    // tries the write again.
    if (QLIBCFileSetKeyValue(setting.c_str(), "vesk_port", fallback.c_str()) < 0) {
      TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): fail to set setPort %s\n", fallback.c_str());
    }
    *port = kDefaultPort;
    return 0;
  }
  const int parsed = ParsePort(value);
  if (parsed < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): invalid vesk_port '%s'\n", value);
    return -1;
  }
  *port = parsed;
  return 0;
}

int SetPort(int port) {
  // The range is checked before the lock is taken, so a bad port never touches the file.
  if (port < 1 || port > 65535) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): invalid vesk_port %d\n", port);
    return -1;
  }
  SettingsLock lock;
  if (!lock.held()) return -1;
  const std::string text = std::to_string(port);
  if (QLIBCFileSetKeyValue(PlatformPath(kSettingFile).c_str(), "vesk_port", text.c_str()) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): fail to set setPort %s\n", text.c_str());
    return -1;
  }
  return 0;
}

int SetVeskEnable(bool enabled) {
  // Unlike the port, this write takes no settings lock.
  return QLIBCFileSetKeyValue(PlatformPath(kSettingFile).c_str(), "vesk_enable", enabled ? "1" : "0") < 0 ? -1 : 0;
}

int GetDbVolume(std::string* volume) {
  char value[kVolumeSize] = {};
  // Only rc 1 counts as found, and an empty value is treated as unset; on failure *volume is left
  // as it was.
  if (QLIBCFileGetKeyValue(PlatformPath(kDbPathFile).c_str(), "db-vol", value, sizeof(value)) != 1 ||
      value[0] == '\0') {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): can not get vol\n");
    return -1;
  }
  *volume = value;
  return 0;
}

int SetDbVolume(const std::string& volume) {
  if (QLIBCFileSetKeyValue(PlatformPath(kDbPathFile).c_str(), "db-vol", volume.c_str()) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): can not set vol to %s\n", volume.c_str());
    return -1;
  }
  return 0;
}

int GetConfFolder(std::string* folder) {
  std::string volume;
  if (GetDbVolume(&volume) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): Fail to get conf folder!");
    return -1;
  }
  *folder = volume + kRepoFolder;
  return 0;
}

}  // namespace service
