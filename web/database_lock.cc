/*
 * Hands out one function-local static mutex, built on first use and shared by every caller.
 */
#include "web/database_lock.h"

namespace web {

std::mutex& DatabaseMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace web
