// Whether the package's sync port is taken by another program.
#pragma once

#include <string>

namespace WebUtils {

// True when a TCP listener already holds `port` on the loopback address
// (binding 127.0.0.1:`port` fails with "address in use"). `service` names
// the asking service for the log only.
bool IsPortConflict(const std::string& service, int port);

}  // namespace WebUtils

namespace service {

// 1 when the configured sync port is taken, 0 when it is free, -1 when the
// port cannot be read.
[[nodiscard]] int CheckPortConflict();

}  // namespace service
