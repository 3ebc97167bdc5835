// The page's files (HTML, CSS, JavaScript), built into the program from
// web/assets, and their lookup by request path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace web {

struct EmbeddedFile {
  const char* path;  // "/index.html"
  std::string_view bytes;
};

// Every embedded file (generated at build time).
const std::vector<EmbeddedFile>& EmbeddedFiles();

struct StaticAsset {
  std::string_view bytes;
  const char* content_type = "";
};

// The asset served at `path` ("/" is "/index.html"). False when none.
[[nodiscard]] bool FindStaticAsset(const std::string& path, StaticAsset* out);

}  // namespace web
