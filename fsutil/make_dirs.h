// "mkdir -p": the one place that creates every missing folder of a path.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Creates `path` and every missing folder above it with `mode` (less the
// umask). Existing folders pass, also when another process creates one in
// between; an existing non-folder fails with EEXIST at the last level and
// ENOTDIR above it. `on_created`, when given, is called with each folder this
// call created (to give it an owner, for example). Returns 0, or -1 with errno set.
[[nodiscard]] int fs_make_dirs(const std::string& path, mode_t mode,
                               const std::function<void(const std::string&)>& on_created = {});
