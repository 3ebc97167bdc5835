// Messages from service control to the package's daemons: the user-database
// handler of the sync daemon and the native client daemon. One connection
// per message over the package's local sockets.
#pragma once

#include <string>

namespace service {

// What happened to a user, as the user-database handler's "action" codes.
enum class UserChange { kUserAdded = 0, kShareAdded = 1, kUserRemoved = 2, kShareRemoved = 3 };

// Asks the sync daemon to watch every user again ("action" 6). 0 or -1.
[[nodiscard]] int ServiceAddWatchAll();
// Tells the sync daemon that `user_name` of `user_type` was added or
// removed. 0 or -1.
[[nodiscard]] int NotifyUserChange(UserChange change, const std::string& user_name, int user_type);
// Asks the native client daemon to stop ("action" "stop"). 0 or -1.
[[nodiscard]] int StopNativeClient();

}  // namespace service
