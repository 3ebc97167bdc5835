/*
 * Looks up a request path in the table of files built into the program and labels the match with a
 * content type chosen by its extension.
 */
#include "web/static_assets.h"

namespace web {
namespace {

// Any extension not listed here is served as plain bytes.
const char* ContentType(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

bool FindStaticAsset(const std::string& path, StaticAsset* out) {
  // Only an exact table key matches, so paths with ".." or without the leading slash find nothing.
  const std::string wanted = path == "/" ? "/index.html" : path;
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    if (wanted == file.path) {
      out->bytes = file.bytes;
      out->content_type = ContentType(wanted);
      return true;
    }
  }
  return false;
}

}  // namespace web
