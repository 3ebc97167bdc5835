// Announcements to the platform's indexer and file-change notifier after an
// item was restored, copied or moved, or after such an operation failed.
#pragma once

#include <string>

namespace SDK {

// A file appeared or changed at `path` (index kind 1, notification 64).
int NotifyIndexFile(const std::string& path);
// A folder appeared at `path` (index kind 3, notification 64).
int NotifyIndexFolder(const std::string& path);
// An operation on `path` failed or the item went away (index kind 2,
// notification 128).
int NotifyIndexFailure(const std::string& path);
// Each returns 0; a platform failure is logged and not passed on.

}  // namespace SDK
