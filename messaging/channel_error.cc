// One table of texts, indexed by the negated code.
#include "messaging/channel_error.h"

namespace channel_error {
namespace {

// Entry N is the text of code -N, so the order of entries is the mapping itself; entries 30 and 31
// share one text.
constexpr const char* kTexts[] = {
    "Successful",
    "Interrupted",
    "I/O error",
    "System error",
    "Invalid argument",
    "Protocal error",
    "Authentication failure",
    "Server error",
    "Event conflict",
    "Connection timeout",
    "Incompatible version",
    "No such entry",
    "Invalid username",
    "Password and username not matched",
    "ZMX disabled",
    "User quota not enough",
    "Disk is full",
    "Sync Folder is miss",
    "View missing/invalid",
    "no permission",
    "pull event by path, but the path is missing",
    "connection about by setting flag",
    "Local Disk is full",
    "file locked or no permission",
    "ssl certificate verify fail",
    "ssl certificate changed",
    "permission is read-only",
    "no permission to access",
    "retry server download on local modified",
    "server enc share not mounted",
    "sync folder not mounted",
    "sync folder not mounted",
    "no access permission",
    "build number changed",
    "file too big",
    "IP is not allowed",
    "database id is changed",
    "Otp required",
    "user max tries",
    "Invalid otp",
    "Otp enforced",
    "Share quota full",
};

}  // namespace

const char* ErrorText(int code) {
  // The 42 entries less one make -41 the lowest known code; positive codes and anything below -41,
  // INT32_MIN included, are turned away before the negation, so -code is always a valid index.
  if (code > 0 || code < -static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]) - 1)) return "Unknown error";
  return kTexts[-code];
}

}  // namespace channel_error
