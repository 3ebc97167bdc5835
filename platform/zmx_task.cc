#include "platform/zmx_task.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "common/platform_path.h"
#include "fsutil/file_replacement.h"
#include "fsutil/fs_calls.h"
#include "fsutil/make_dirs.h"
#include "platform/path_component.h"

namespace ZMX {
namespace {

constexpr char kTaskRoot[] = "/run/zmx-task";

std::string OwnerDir(const std::string& owner) { return PlatformPath(kTaskRoot) + "/" + owner; }

// Holds an exclusive flock on the owner's folder while it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir) : m_fd(fs_open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
    if (m_fd >= 0) m_locked = fs_flock(m_fd, LOCK_EX) == 0;
  }
  ~FolderLock() {
    if (m_fd >= 0) close(m_fd);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool locked() const { return m_locked; }

 private:
  int m_fd;
  bool m_locked = false;
};

// Reads the record at `path`: 1 with `*out` the record, 0 when it does not
// exist, -1 when it cannot be read. A malformed record reads as empty.
int LoadRecord(const std::string& path, Json::Value* out) {
  std::string text;
  if (fs_read_file(path.c_str(), &text) != 0) return errno == ENOENT ? 0 : -1;
  if (ParseTaskRecord(text, out) != 0) *out = Json::Value(Json::objectValue);
  return 1;
}

// Replaces the file at `path` with `record` through a temporary file in the
// same folder, first sweeping what an earlier replacement left (the caller
// holds the folder lock). Without fsync: progress records are rewritten many
// times a second and matter only while the task runs.
bool WriteRecord(const std::string& path, const Json::Value& record) {
  (void)fs_sweep_replacements(path);  // best effort; a leftover costs only space
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;  // bytes as they are: names and paths need not be valid UTF-8
  const std::string text = Json::writeString(builder, record) + "\n";
  return fs_replace_file(path, text, 0644, Durability::kUnsynced) == 0;
}

}  // namespace

int ParseTaskRecord(std::string_view text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 256;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) || !value.isObject()) return -1;
  } catch (const std::exception&) {
    return -1;  // the reader throws when nesting passes its stack limit
  }
  *out = std::move(value);
  return 0;
}

Task::Task(std::string owner, std::string id)
    : m_owner(std::move(owner)), m_id(std::move(id)),
      m_valid(IsSafePathComponent(m_owner) && IsSafePathComponent(m_id)) {}

std::string Task::RecordPath() const { return OwnerDir(m_owner) + "/" + m_id + ".json"; }

int Task::Create(const std::string& owner, const std::string& id, const Json::Value& properties) {
  if (!IsSafePathComponent(owner) || !IsSafePathComponent(id) || !properties.isObject()) return -1;
  // The folders down to the task root belong to the system; create what is missing.
  (void)fs_make_dirs(PlatformPath(kTaskRoot), 0755);  // the owner's folder below reports a failure
  const std::string dir = OwnerDir(owner);
  if (fs_mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  FolderLock lock(dir);
  if (!lock.locked()) return -1;
  return WriteRecord(dir + "/" + id + ".json", properties) ? 0 : -1;
}

int Task::Remove(const std::string& owner, const std::string& id) {
  if (!IsSafePathComponent(owner) || !IsSafePathComponent(id)) return -1;
  const std::string dir = OwnerDir(owner);
  FolderLock lock(dir);
  if (!lock.locked()) return -1;
  return fs_unlink((dir + "/" + id + ".json").c_str()) == 0 ? 0 : -1;
}

bool Task::exists() const {
  struct stat st;
  return m_valid && stat(RecordPath().c_str(), &st) == 0;
}

Json::Value Task::getProperties() const {
  Json::Value record(Json::objectValue);
  if (!m_valid) return record;
  if (LoadRecord(RecordPath(), &record) != 1) record = Json::Value(Json::objectValue);
  for (const auto& [name, value] : m_pending) record[name] = value;
  return record;
}

bool Task::hasProperty(const std::string& name) const { return getProperties().isMember(name); }

Json::Value Task::getProperty(const std::string& name) const {
  const Json::Value record = getProperties();
  return record.isMember(name) ? record[name] : Json::Value();
}

bool Task::Store(const std::map<std::string, Json::Value>& changes) const {
  if (!m_valid) return false;
  FolderLock lock(OwnerDir(m_owner));
  if (!lock.locked()) return false;
  Json::Value record;
  if (LoadRecord(RecordPath(), &record) != 1) return false;
  for (const auto& [name, value] : changes) record[name] = value;
  return WriteRecord(RecordPath(), record);
}

bool Task::setProperty(const std::string& name, const Json::Value& value) {
  if (!m_valid) return false;
  if (m_in_update) {
    m_pending[name] = value;
    return true;
  }
  return Store({{name, value}});
}

bool Task::setCreatePid(pid_t pid) { return setProperty(kCreatePidProperty, Json::Value(static_cast<Json::Int>(pid))); }

void Task::beginUpdate() { m_in_update = true; }

bool Task::endUpdate() {
  m_in_update = false;
  std::map<std::string, Json::Value> changes;
  changes.swap(m_pending);
  if (changes.empty()) return m_valid;
  return Store(changes);
}

}  // namespace ZMX
