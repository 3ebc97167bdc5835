// Every fixed absolute path of the package is formed here, so that a test,
// the demo or a benchmark can re-root all of them under TESSARINE_ROOT.
#pragma once

#include <string>
#include <string_view>

// `fixed_path` prefixed with the value of TESSARINE_ROOT (empty by default,
// so that the real path is used). The variable is read at every call.
std::string PlatformPath(std::string_view fixed_path);
