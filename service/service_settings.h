// The package's settings files: the sync port (read and written under the
// settings lock file), the "vesk_enable" flag and the database volume.
#pragma once

#include <string>

namespace service {

// The sync port from "vesk_port". A missing or empty value is replaced by
// the default 6690, which is also written back. 0, or -1 when the settings
// lock cannot be taken or the value is not a port number.
[[nodiscard]] int GetPort(int* port);
// Writes `port` (1 to 65535) as "vesk_port". 0 or -1.
[[nodiscard]] int SetPort(int port);
// Writes "vesk_enable" ("1" or "0"). 0 or -1.
[[nodiscard]] int SetVeskEnable(bool enabled);
// The volume that holds the repository ("db-vol"). 0, or -1 when unset or
// unreadable.
[[nodiscard]] int GetDbVolume(std::string* volume);
[[nodiscard]] int SetDbVolume(const std::string& volume);
// The repository folder on the database volume: volume + "/@tessarine".
[[nodiscard]] int GetConfFolder(std::string* folder);

}  // namespace service
