// Background-task records: one JSON object per record at
// PlatformPath("/run/zmx-task/<owner>/<id>.json"), one member per property.
// Every store happens under an exclusive flock of the owner's folder and
// every read under a shared one, so a reader never sees half a record and
// concurrent writers lose no property; a store rewrites the file in place
// when the record fits it (see platform/task_record_file.h). A Task object
// keeps the record it last read or stored and parses the file again only
// when another writer has changed it since, so that a task may store its
// progress at every step. An object (its readers too) serves one thread at a
// time.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/task_record_file.h"

namespace ZMX {

class Task {
 public:
  // The property that setCreatePid writes.
  static constexpr const char kCreatePidProperty[] = "create_pid";

  // Opens the record of `owner` and `id`. Owners and ids are single path
  // components (no "/", not "." or ".."); with any other the object is
  // invalid and has no properties.
  Task(std::string owner, std::string id);

  // Creates (or empties) the record with the properties of `properties`, a
  // JSON object. Returns 0, or -1 for a bad owner or id, a non-object or a
  // failed store.
  [[nodiscard]] static int Create(const std::string& owner, const std::string& id, const Json::Value& properties);
  // Removes the record. 0, or -1 when it did not exist or could not be removed.
  [[nodiscard]] static int Remove(const std::string& owner, const std::string& id);

  bool isValid() const { return m_valid; }
  // Whether the stored record exists.
  bool exists() const;

  // The stored record as it is now (with the changes staged since
  // beginUpdate).
  bool hasProperty(const std::string& name) const;
  // The property's value, or a null value when absent.
  Json::Value getProperty(const std::string& name) const;
  // Every property as one JSON object (empty for a missing record).
  Json::Value getProperties() const;

  // Replaces one property and stores the record at once, or stages the
  // change inside a beginUpdate/endUpdate bracket. False when the record
  // does not exist or could not be stored.
  bool setProperty(const std::string& name, const Json::Value& value);
  // Lets `change` change the value of the existing property `name` and
  // stores the record at once, reading and storing under one lock so that no
  // other writer's store comes in between (inside a beginUpdate bracket the
  // change is staged). 1 when stored (or staged), 0 when the record or the
  // property is missing, -1 when the record could not be read or stored.
  int changeProperty(const std::string& name, const std::function<void(Json::Value*)>& change);
  // Records the process that works on the task (property "create_pid").
  bool setCreatePid(pid_t pid);

  // Brackets a group of changes that endUpdate stores in one replacement;
  // endUpdate returns true when they were stored (also for an empty group).
  void beginUpdate();
  bool endUpdate();

  // The file that holds the record, for messages to a person.
  std::string RecordPath() const;

 private:
  // Applies `changes` to the stored record under the folder lock.
  bool Store(const std::map<std::string, Json::Value>& changes);

  std::string m_owner;
  std::string m_id;
  bool m_valid = false;
  // The record's file and what it holds; the readers above refresh it.
  mutable TaskRecordFile m_file;
  bool m_in_update = false;
  std::map<std::string, Json::Value> m_pending;
};

// Parses the text of a stored record. Returns 0 with `*out` a JSON object, or
// -1 when the text is not one JSON object.
[[nodiscard]] int ParseTaskRecord(std::string_view text, Json::Value* out);

}  // namespace ZMX
