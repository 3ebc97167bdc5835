// The package's process-wide log facility. State lives in class members so
// that any module can log without an object; per-component thresholds pick
// what is written to syslog, standard output, standard error or a log file
// that rotates by size. Cooperating processes share one log file through a
// file lock and shared rotation counters.
#pragma once

#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

#include "common/ustring.h"

class Logger {
 public:
  // Destinations of `log_type`.
  static constexpr int kSyslog = 1;
  static constexpr int kStdout = 2;
  static constexpr int kStderr = 3;
  static constexpr int kFile = 4;
  // Message levels, numbered as syslog's.
  static constexpr int kError = 3;
  static constexpr int kWarning = 4;
  static constexpr int kInfo = 6;
  static constexpr int kDebug = 7;
  static constexpr int kRotateSize = 1048576;

  // (Re)starts logging to `type`. A file destination (4 or any value other
  // than 1 to 3) appends to `log_file` and keeps `rotate_count` files. The
  // optional level file holds "component = threshold" lines. Returns 0 or -1.
  static int Initialize(int type, const ustring& log_file, const ustring& level_file, int rotate_count);
  static void Log(int level, const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
  static void Log(int level, const ustring& component, const char* format, ...) __attribute__((format(printf, 3, 4)));
  static void VLog(int level, const ustring& component, const char* format, va_list args);
  static void VLog(int level, const char* component, const char* format, va_list args);
  // Silences the logger until the next Initialize.
  static void Finalize();
  // Turns the file lock and the shared rotation counters on or off.
  static void SetInterProcessSafe(bool on);
  // Reopens the lock file; a freshly forked process calls this so that its
  // flock is its own. The lock file ("/tmp/tessarine_logger_flock", under
  // TESSARINE_ROOT) is used only when it is a regular file owned by root or
  // by this process's user and writable by no one else; anything else there
  // is removed and the file made afresh with mode 0600.
  static void ReopenLockFile();

  static bool log_initialized;
  static int log_type;
  static FILE* log_fp;
  static ustring log_path;
  static int rotate_cnt;
  static std::map<ustring, int, std::less<>> log_level;
  static int* log_size;
  static uint64_t* log_rotated_count_shared;
  static uint64_t log_rotated_count_private;
  static bool inter_process_safe;
  static int log_flock;
  static pthread_mutex_t* log_lock;

 private:
  // The descriptor under log_fp for a file destination, -1 otherwise: the
  // stream's writes go through the file layer, which hides it from fileno.
  static int log_fd;

  // Replaces log_fp with `path` opened for appending: 0 or -1 (no stream).
  static int OpenLogFile(const char* path);
  static int CreateCounters();
  static void ReleaseCounters();
  static void CreateLock();
  static void ReleaseLock();
  static void LoadLevelFile(const ustring& path);
  static int Rotate();
  // Takes the exclusive lock on the lock file; false when it is not held.
  static bool LockAcrossProcesses();
  // Opens log_path afresh; the size becomes what the file already holds.
  static void ReopenLogFile();
};

// Writes a message in the package's style. `format` carries the whole text,
// tag and module included, with "%d" for the source line first, as in
// "[ERROR] file-op(%d): FSMKDir: ...\n"; the line is filled in here.
#define TESS_LOG(level, component, format, ...) \
  ::Logger::Log(level, component, format, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define TESS_ERROR(component, format, ...) TESS_LOG(::Logger::kError, component, format __VA_OPT__(, ) __VA_ARGS__)
#define TESS_WARNING(component, format, ...) TESS_LOG(::Logger::kWarning, component, format __VA_OPT__(, ) __VA_ARGS__)
#define TESS_INFO(component, format, ...) TESS_LOG(::Logger::kInfo, component, format __VA_OPT__(, ) __VA_ARGS__)
#define TESS_DEBUG(component, format, ...) TESS_LOG(::Logger::kDebug, component, format __VA_OPT__(, ) __VA_ARGS__)
