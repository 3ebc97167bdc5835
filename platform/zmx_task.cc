/*
 * Keeps one JSON record file per task, named by task id, in a folder per owner below the task
 * root. Create and Remove work by owner and id. A Task object reads through its record file and
 * either writes each property at once or, between beginUpdate and endUpdate, collects changes in
 * m_pending and writes them together. Owner and id must each pass IsSafePathComponent, or nothing
 * is read or written.
 */
#include "platform/zmx_task.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "fsutil/make_dirs.h"
#include "platform/path_component.h"

namespace ZMX {
namespace {

constexpr char kTaskRoot[] = "/run/zmx-task";

std::string OwnerDir(const std::string& owner) { return PlatformPath(kTaskRoot) + "/" + owner; }
std::string RecordName(const std::string& id) { return id + ".json"; }

}  // namespace

int ParseTaskRecord(std::string_view text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 256;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  try {
    // A document whose top level is not an object is refused as well, and `*out` changes only on
    // success.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) || !value.isObject()) return -1;
  } catch (const std::exception&) {
    return -1;  // the reader throws when nesting passes its stack limit
  }
  *out = std::move(value);
  return 0;
}

Task::Task(std::string owner, std::string id)
    : m_owner(std::move(owner)), m_id(std::move(id)),
      m_valid(IsSafePathComponent(m_owner) && IsSafePathComponent(m_id)),
      m_file(OwnerDir(m_owner), RecordName(m_id)) {}

std::string Task::RecordPath() const { return OwnerDir(m_owner) + "/" + RecordName(m_id); }

int Task::Create(const std::string& owner, const std::string& id, const Json::Value& properties) {
  if (!IsSafePathComponent(owner) || !IsSafePathComponent(id) || !properties.isObject()) return -1;
  // The folders down to the task root belong to the system; create what is missing.
  (void)fs_make_dirs(PlatformPath(kTaskRoot), 0755);  // the owner's folder below reports a failure
  const std::string dir = OwnerDir(owner);
  // EEXIST is accepted so that further tasks of an owner reuse its folder, and Replace then writes
  // the whole record.
  if (fs_mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return TaskRecordFile(dir, RecordName(id)).Replace(properties) ? 0 : -1;
}

int Task::Remove(const std::string& owner, const std::string& id) {
  if (!IsSafePathComponent(owner) || !IsSafePathComponent(id)) return -1;
  return TaskRecordFile(OwnerDir(owner), RecordName(id)).Remove();
}

bool Task::exists() const {
  struct stat st;
  return m_valid && stat(RecordPath().c_str(), &st) == 0;
}

Json::Value Task::getProperties() const {
  Json::Value record(Json::objectValue);
  if (!m_valid) return record;
  // Any load result other than 1 reads as an empty record. Pending values are laid over the stored
  // ones, so reads during an update see them.
  if (m_file.Load(&record) != 1) record = Json::Value(Json::objectValue);
  for (const auto& [name, value] : m_pending) record[name] = value;
  return record;
}

bool Task::hasProperty(const std::string& name) const { return getProperties().isMember(name); }

Json::Value Task::getProperty(const std::string& name) const {
  const Json::Value record = getProperties();
  return record.isMember(name) ? record[name] : Json::Value();
}

bool Task::Store(const std::map<std::string, Json::Value>& changes) { return m_valid && m_file.Update(changes); }

bool Task::setProperty(const std::string& name, const Json::Value& value) {
  if (!m_valid) return false;
  // While an update is open, the value only goes to m_pending, so true here means queued, not
  // written.
  if (m_in_update) {
    m_pending[name] = value;
    return true;
  }
  return Store({{name, value}});
}

int Task::changeProperty(const std::string& name, const std::function<void(Json::Value*)>& change) {
  if (!m_valid) return 0;
  if (m_in_update) {
    const Json::Value record = getProperties();
    // Reading through getProperties makes a pending value the one that is changed. An absent
    // property is not created and gives 0.
    if (!record.isMember(name)) return 0;
    Json::Value value = record[name];
    change(&value);
    m_pending[name] = std::move(value);
    return 1;
  }
  // The callback returns false when the property is absent, without calling `change`, and the
  // result is whatever Change returns.
  return m_file.Change([&](Json::Value* record) {
    if (!record->isMember(name)) return false;
    change(&(*record)[name]);
    return true;
  });
}

bool Task::setCreatePid(pid_t pid) { return setProperty(kCreatePidProperty, Json::Value(static_cast<Json::Int>(pid))); }

void Task::beginUpdate() { m_in_update = true; }

bool Task::endUpdate() {
  m_in_update = false;
  std::map<std::string, Json::Value> changes;
  // The swap empties m_pending before storing, so the changes are gone even if Store fails. With
  // nothing pending, the result is just m_valid.
  changes.swap(m_pending);
  if (changes.empty()) return m_valid;
  return Store(changes);
}

}  // namespace ZMX
