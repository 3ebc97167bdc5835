/*
 * Each of the three notifications runs the same two platform calls under the SDK lock. The first
 * adds the path to the index with a kind; the second sends a change notification with flags.
 */
#include "sdk/index_notify.h"

#include "fsutil/logger.h"
#include "platform/index_journal.h"
#include "platform/platform_error.h"
#include "sdk/reentrant_mutex.h"

namespace SDK {
namespace {

// The notify call runs even when the index call has failed. Either failure reaches only the log,
// and the result stays 0.
int Announce(const std::string& path, int kind, int notify_flags) {
  SdkLock lock;
  if (QLIBOrvaIndexAddEx(path.c_str(), 0, kind, 0, 0) != 0) {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): QLIBOrvaIndexAddEx(%s, %d): Error code %d\n", path.c_str(),
               kind, QLIBCErrGet());
  }
  if (QLIBORVAtify(path.c_str(), 0, notify_flags) != 0) {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): QLIBORVAtify(%s, %d): Error code %d\n", path.c_str(),
               notify_flags, QLIBCErrGet());
  }
  return 0;
}

}  // namespace

int NotifyIndexFile(const std::string& path) { return Announce(path, 1, 64); }
int NotifyIndexFolder(const std::string& path) { return Announce(path, 3, 64); }
int NotifyIndexFailure(const std::string& path) { return Announce(path, 2, 128); }

}  // namespace SDK
