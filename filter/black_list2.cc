// Every operation holds the object's mutex for its whole duration.
#include "filter/black_list2.h"

#include "filter/filter_parser.h"
#include "filter/filter_writer.h"

namespace filter {

// Only the source is locked. The object being built cannot be reached by another thread until the
// constructor returns.
BlackList2::BlackList2(const BlackList2& other) {
  std::lock_guard<std::mutex> source(other.m_mutex);
  (void)m_config.CopyFrom(other.m_config);  // out of memory leaves a partial copy
}

BlackList2& BlackList2::operator=(const BlackList2& other) {
  // This check runs before any lock, because locking the same std::mutex twice from one thread is
  // not allowed.
  if (&other == this) return *this;
  std::lock_guard<std::mutex> self(m_mutex);
  std::lock_guard<std::mutex> source(other.m_mutex);
  // The record is emptied before copying, so the result holds only the source's items;
  // CopiesAreIndependent checks this with the dropped "n" rule.
  m_config.Init();
  (void)m_config.CopyFrom(other.m_config);  // out of memory leaves a partial copy
  return *this;
}

void BlackList2::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config.Init();
}

int BlackList2::LoadFromFile(const ustring& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The record is emptied first, so the file replaces the current rules instead of adding to them.
  m_config.Init();
  if (LoadFilterConfig(m_config, path.c_str()) == 0) return 0;
  // This discards whatever a failed parse had already stored.
  m_config.Init();
  return -1;
}

int BlackList2::SaveToFile(const ustring& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return SaveFilterConfig(m_config, path.c_str());
}

// Returns with the mutex held. Every other member locks the same non-recursive mutex, so none of
// them may be called from this thread before Unlock.
FilterConfig* BlackList2::Lock() {
  m_mutex.lock();
  return &m_config;
}

void BlackList2::Unlock() { m_mutex.unlock(); }

int BlackList2::IsFileBlacklisted(const ustring& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return CheckFilePath(m_config, path);
}

int BlackList2::IsDirBlacklisted(const ustring& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return CheckDirPath(m_config, path);
}

int BlackList2::IsSizeBlacklisted(uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return CheckFileSize(m_config, size);
}

int BlackList2::IsPathLengthBlacklisted(uint64_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return CheckPathLength(m_config, length);
}

// A function-local static: C++ constructs it once even when the first calls arrive concurrently.
BlackList2& DefaultBlackList() {
  static BlackList2 instance;
  return instance;
}

}  // namespace filter
