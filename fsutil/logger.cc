#include "fsutil/logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_fault.h"
#include "fsutil/fs_stdio.h"

bool Logger::log_initialized = true;
int Logger::log_type = Logger::kStdout;
FILE* Logger::log_fp = stderr;
int Logger::log_fd = -1;
ustring Logger::log_path;
int Logger::rotate_cnt = 50;
std::map<ustring, int, std::less<>> Logger::log_level;
int* Logger::log_size = nullptr;
uint64_t* Logger::log_rotated_count_shared = nullptr;
uint64_t Logger::log_rotated_count_private = 0;
bool Logger::inter_process_safe = false;
int Logger::log_flock = -1;
pthread_mutex_t* Logger::log_lock = nullptr;

namespace {

constexpr int kDefaultThreshold = 4;
constexpr char kLockFile[] = "/tmp/tessarine_logger_flock";
// The package's processes that share a log run as one account (root on the
// NAS), so the lock file needs no access for anyone else.
constexpr mode_t kLockFileMode = 0600;

template <typename T>
T* AllocateCounter(bool shared) {
  if (!shared) return new (std::nothrow) T{};
  void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) T{};
}

template <typename T>
void FreeCounter(T*& p, bool shared) {
  if (p == nullptr) return;
  if (shared) {
    munmap(p, sizeof(T));
  } else {
    delete p;
  }
  p = nullptr;
}

bool IsKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One "key = value" line; returns false when the line has another shape.
bool ParseLevelLine(std::string_view line, std::string* key, std::string* value) {
  size_t i = 0;
  while (i < line.size() && IsKeyChar(line[i])) ++i;
  if (i == 0) return false;
  *key = std::string(line.substr(0, i));
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size() || line[i] != '=') return false;
  ++i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::string_view rest = line.substr(i);
  if (!rest.empty() && rest.front() == '"') {
    size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    *value = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    return rest.empty() || rest.front() == '#';
  }
  size_t end = rest.find('#');
  std::string_view v = rest.substr(0, end);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  *value = std::string(v);
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The lock file is trusted only as we make it: a regular file owned by root
// or by this process's user that no one else may write, and no second name
// of another file.
bool IsTrustedLockFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the inter-process lock file. Its path is in a folder every account
// can write; whatever else stands there (a link, a fifo, a file another
// account owns or may write, which it could hold locked to stall every
// logging process) is removed and the file made afresh, mode 0600. Returns
// the descriptor, or -1 when no trusted file could be had.
int OpenLockFile() {
  const std::string path = PlatformPath(kLockFile);
  // Two processes replacing a bad file at once race on O_EXCL; the loser
  // opens the winner's file on its next round.
  for (int round = 0; round < 4; ++round) {
    int fd = fs_open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_SYNC);
    if (fd >= 0 && IsTrustedLockFile(fd)) return fd;
    if (fd >= 0) close(fd);
    if (fd >= 0 || errno != ENOENT) {
      if (fs_unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    }
    fd = fs_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_SYNC, kLockFileMode);
    if (fd >= 0) {
      (void)fs_fchmod(fd, kLockFileMode);  // the umask only narrows it; make it exact
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// True when the lock file's path still names the file open as `fd`.
bool IsCurrentLockFile(int fd) {
  struct stat by_path, held;
  return lstat(PlatformPath(kLockFile).c_str(), &by_path) == 0 && fstat(fd, &held) == 0 && SameFile(by_path, held);
}

// True when `path` no longer names the file open as `fd`: another process
// rotated it, or it was removed.
bool PathLeftFile(const char* path, int fd) {
  struct stat by_path, open_file;
  if (fstat(fd, &open_file) != 0) return true;
  return stat(path, &by_path) != 0 || !SameFile(by_path, open_file);
}

std::string RotatedName(const ustring& path, int index) {
  char name[1024];
  std::snprintf(name, sizeof name, "%s_%d", path.c_str(), index);
  return name;
}

}  // namespace

int Logger::CreateCounters() {
  log_size = AllocateCounter<int>(inter_process_safe);
  log_rotated_count_shared = AllocateCounter<uint64_t>(inter_process_safe);
  if (log_size == nullptr || log_rotated_count_shared == nullptr) return -1;
  *log_size = (log_type == kSyslog || log_type == kStdout || log_type == kStderr) ? -1 : 0;
  return 0;
}

void Logger::ReleaseCounters() {
  FreeCounter(log_size, inter_process_safe);
  FreeCounter(log_rotated_count_shared, inter_process_safe);
}

void Logger::CreateLock() {
  if (log_lock == nullptr) {
    log_lock = new pthread_mutex_t;
    pthread_mutex_init(log_lock, nullptr);
  }
  if (inter_process_safe && log_flock < 0) log_flock = OpenLockFile();
}

void Logger::ReleaseLock() {
  if (log_lock != nullptr) {
    pthread_mutex_destroy(log_lock);
    delete log_lock;
    log_lock = nullptr;
  }
  if (log_flock >= 0) {
    close(log_flock);
    log_flock = -1;
  }
}

void Logger::ReopenLockFile() {
  if (log_flock >= 0) close(log_flock);
  log_flock = -1;
  if (inter_process_safe) {
    ScopedFsUncounted uncounted;
    log_flock = OpenLockFile();
  }
}

bool Logger::LockAcrossProcesses() {
  // A lock on a file the path no longer names (another process replaced an
  // untrusted one) keeps no one out: take it again on the current file.
  for (int round = 0; round < 4 && log_flock >= 0; ++round) {
    if (fs_flock(log_flock, LOCK_EX) != 0) return false;
    if (IsCurrentLockFile(log_flock)) return true;
    (void)fs_flock(log_flock, LOCK_UN);
    close(log_flock);
    log_flock = OpenLockFile();
  }
  return false;
}

int Logger::OpenLogFile(const char* path) {
  if (log_fp != nullptr && log_fp != stdout && log_fp != stderr) std::fclose(log_fp);
  log_fd = -1;
  log_fp = fs_fopen(path, "a", &log_fd);
  if (log_fp != nullptr) return 0;
  log_fd = -1;
  return -1;
}

void Logger::ReopenLogFile() {
  (void)OpenLogFile(log_path.c_str());  // no stream afterwards: logging stops quietly
  struct stat st;
  // What the other processes already wrote there counts towards rotation.
  const bool known = log_fp != nullptr && fstat(log_fd, &st) == 0;
  *log_size = known ? static_cast<int>(std::min<off_t>(st.st_size, INT_MAX)) : 0;
}

void Logger::LoadLevelFile(const ustring& path) {
  int fd = -1;
  FILE* fp = fs_fopen(path.c_str(), "r", &fd);
  if (fp == nullptr) return;
  std::map<std::string, std::string> entries;
  bool well_formed = true;
  char buf[8192];
  while (well_formed && std::fgets(buf, sizeof buf, fp) != nullptr) {
    std::string_view line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string key, value;
    if (!ParseLevelLine(line, &key, &value)) {
      well_formed = false;
      break;
    }
    entries[key] = value;
  }
  std::fclose(fp);
  if (!well_formed) return;  // a malformed line makes the whole file count as empty
  for (const auto& [key, value] : entries) log_level[key] = std::atoi(value.c_str());
}

int Logger::Initialize(int type, const ustring& log_file, const ustring& level_file, int rotate_count) {
  ScopedFsUncounted uncounted;  // the logger's own files never take a test's fault
  ReleaseCounters();
  ReleaseLock();
  CreateLock();
  if (CreateCounters() < 0) return -1;

  log_level["default_component"] = kDefaultThreshold;
  if (!level_file.empty()) LoadLevelFile(level_file);

  if (log_fp != nullptr && log_fp != stdout && log_fp != stderr) std::fclose(log_fp);
  log_fp = nullptr;
  log_fd = -1;
  switch (type) {
    case kSyslog:
      log_path.clear();
      *log_size = -1;
      break;
    case kStdout:
      log_fp = stdout;
      log_path.clear();
      *log_size = -1;
      break;
    case kStderr:
      log_fp = stderr;
      log_path.clear();
      *log_size = -1;
      break;
    default:
      if (log_file.empty()) return -1;
      if (OpenLogFile(log_file.c_str()) != 0) return -1;
      *log_size = 0;
      log_path = log_file;
      rotate_cnt = rotate_count;
      break;
  }
  *log_rotated_count_shared = 0;
  log_rotated_count_private = 0;
  log_type = type;
  log_initialized = true;
  return 0;
}

void Logger::Log(int level, const char* component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(level, component, format, args);
  va_end(args);
}

void Logger::Log(int level, const ustring& component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(level, component.c_str(), format, args);
  va_end(args);
}

void Logger::VLog(int level, const ustring& component, const char* format, va_list args) {
  VLog(level, component.c_str(), format, args);
}

void Logger::VLog(int level, const char* component, const char* format, va_list args) {
  // Callers log a failure and then look at errno to tell its reason (a full
  // volume, say): writing the message must leave errno as it was.
  struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
  } keep_errno;
  if (!log_initialized) return;
  ScopedFsUncounted uncounted;  // a log line never shifts or takes a test's fault
  if (log_lock == nullptr) CreateLock();
  if (log_size == nullptr && CreateCounters() < 0) return;
  if (log_type != kSyslog && log_fp == nullptr) return;

  pthread_mutex_lock(log_lock);
  auto found = log_level.find(std::string_view(component));
  const int threshold = found == log_level.end() ? kDefaultThreshold : found->second;
  if (level > threshold) {
    pthread_mutex_unlock(log_lock);
    return;
  }
  const bool file_locked = inter_process_safe && LockAcrossProcesses();
  const bool is_file = log_type != kSyslog && log_type != kStdout && log_type != kStderr;

  // Another process rotated the file: a forked one says so through the
  // shared counter; one started separately shares no counter, but the path
  // then names another file than the one open here.
  if (is_file && log_fp != nullptr &&
      (*log_rotated_count_shared != log_rotated_count_private || PathLeftFile(log_path.c_str(), log_fd))) {
    ReopenLogFile();
  }
  log_rotated_count_private = *log_rotated_count_shared;

  if (log_type == kSyslog) {
    vsyslog(LOG_ERR, format, args);
  } else if (log_fp != nullptr && (log_type == kStdout || log_type == kStderr || log_type == kFile)) {
    char stamp[512];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    size_t stamp_len = strftime(stamp, sizeof stamp, "%b %d %H:%M:%S ", &local);
    int written = std::fprintf(log_fp, "%s", stamp) > 0 ? static_cast<int>(stamp_len) : 0;
    int body = std::vfprintf(log_fp, format, args);
    if (body > 0) written += body;
    std::fflush(log_fp);
    if (is_file) {
      *log_size += written;
      if (*log_size > kRotateSize) {
        (void)Rotate();  // a failed rotation leaves no stream; logging stops quietly
        *log_size = 0;
      }
    }
  } else if (log_fp != nullptr) {
    std::vfprintf(stderr, format, args);
  }

  if (file_locked) (void)fs_flock(log_flock, LOCK_UN);
  pthread_mutex_unlock(log_lock);
}

int Logger::Rotate() {
  for (int i = rotate_cnt - 2; i >= 0; --i) {
    (void)fs_rename(RotatedName(log_path, i).c_str(), RotatedName(log_path, i + 1).c_str());
  }
  (void)fs_remove(RotatedName(log_path, rotate_cnt - 1).c_str());
  std::fclose(log_fp);
  log_fp = nullptr;
  log_fd = -1;
  if (fs_rename(log_path.c_str(), RotatedName(log_path, 0).c_str()) != 0) return -1;
  if (OpenLogFile(log_path.c_str()) != 0) return -1;
  ++*log_rotated_count_shared;
  ++log_rotated_count_private;
  return 0;
}

void Logger::Finalize() {
  ScopedFsUncounted uncounted;
  log_initialized = false;
  const bool is_file = log_type != kSyslog && log_type != kStdout && log_type != kStderr;
  if (is_file) {
    if (log_fp != nullptr) std::fclose(log_fp);
    log_fd = -1;
    log_type = kStderr;
    log_fp = stdout;
    log_path.clear();
    rotate_cnt = 32;
  }
  ReleaseCounters();
  ReleaseLock();
}

void Logger::SetInterProcessSafe(bool on) {
  ScopedFsUncounted uncounted;
  const int size = log_size ? *log_size : 0;
  ReleaseCounters();
  ReleaseLock();
  inter_process_safe = on;
  CreateLock();
  if (CreateCounters() == 0 && log_type != kSyslog && log_type != kStdout && log_type != kStderr) *log_size = size;
}
