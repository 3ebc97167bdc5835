// The web server answers requests on several threads, while the user
// database and the version database are used through process-wide
// connections: every use of them in this folder holds this lock.
#pragma once

#include <mutex>

namespace web {

std::mutex& DatabaseMutex();

}  // namespace web
