// Enabling and disabling the package service as a whole: checks, the
// repository folders, registrations, the database upgrade, the first user
// and the daemons, in their fixed order.
#pragma once

#include <cstdint>
#include <string>

namespace service {

// The steps of the flows that belong to the version database, which lives
// above service control; the control program supplies them.
class ServiceDatabases {
 public:
  virtual ~ServiceDatabases() = default;
  // Opens the sync-folder database at `path`, creating it when missing.
  // 0 or -1.
  [[nodiscard]] virtual int InitializeSyncFolderDb(const std::string& path) = 0;
  // Creates the view `view_id` with its rotation count and policy. 0 or -1.
  [[nodiscard]] virtual int CreateView(uint64_t view_id, int rotate_cnt, const std::string& policy) = 0;
  // Writes the activity-log record of the service being enabled or
  // disabled. 0 or -1.
  [[nodiscard]] virtual int WriteServiceLog(bool enabled) = 0;
};

// Starts the service. 0 when it runs (also when it ran already), -1 when a
// step failed; the status then names the failure ("portconflict",
// "homedisabled", "dbunexist", "upgradefail", "dbnewer" or "error"). The
// user database is open on return when the flow got that far.
[[nodiscard]] int EnableService(ServiceDatabases* databases);

// Stops the service: the daemons, the marks, the registrations. 0, or -1
// while the repository is being moved.
[[nodiscard]] int DisableService(ServiceDatabases* databases);

}  // namespace service
