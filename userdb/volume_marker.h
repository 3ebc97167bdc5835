// The volume test of the user database's share check: whether the mounted
// volume that holds a path is free of the given markers.
#pragma once

#include <string>
#include <vector>

// Finds in the platform's volume list (read from `mounts_path`) the entry
// whose mount point is the longest prefix of `path` at a "/" boundary.
// Returns 1 when that entry's text (the marks the volume list gives it)
// contains none of `markers`, 0 when it contains one, when no entry holds
// the path, when `path` is empty or the list cannot be read.
int IsOnVolumeWithoutMarkers(const std::string& path, const std::vector<std::string>& markers,
                             const std::string& mounts_path);
