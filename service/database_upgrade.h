// Running the package's database updater and reading the outcome it left in
// the service status.
#pragma once

namespace service {

// Runs the updater and waits for it. 0 when it left the status "done"; -1
// otherwise: the status becomes "error" when the updater could not run or
// left an unknown status, and stays "upgradefail" or "dbnewer" as the
// updater set it.
[[nodiscard]] int UpgradeDatabase();

}  // namespace service
