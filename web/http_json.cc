/*
 * Writes JSON answers and reads JSON request bodies. SendError wraps a message in an object and
 * goes through SendJson, which writes compact UTF-8 marked not to be cached. ReadJsonObject checks
 * the media type and size before it parses strictly, and it accepts only an object.
 */
#include "web/http_json.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace web {

void SendJson(httplib::Response& res, int status, const Json::Value& body) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(Json::writeString(writer, body), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  Json::Value body;
  body["error"] = message;
  SendJson(res, status, body);
}

bool ReadJsonObject(const httplib::Request& req, Json::Value* out, std::string* error) {
  // The media type, before any parameter, ignoring blanks and letter case.
  std::string type = req.get_header_value("Content-Type");
  // "Application/JSON; charset=utf-8" becomes "application/json" after this cut, the blank removal
  // and the lowering.
  type = type.substr(0, type.find(';'));
  std::erase_if(type, [](char c) { return c == ' ' || c == '\t'; });
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type != "application/json") {
    *error = "the body must be JSON (Content-Type: application/json)";
    return false;
  }
  if (req.body.size() > kMaxBodyBytes) {
    *error = "the body is too large";
    return false;
  }
  Json::CharReaderBuilder builder;
  // Strict mode refuses comments, single quotes, duplicate keys and trailing data; the stack limit
  // of 32 bounds nesting.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = 32;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string parse_errors;
  bool parsed = false;
  try {
    parsed = reader->parse(req.body.data(), req.body.data() + req.body.size(), &value, &parse_errors);
  } catch (const std::exception&) {
    parsed = false;  // nesting beyond the stack limit
  }
  // A valid array, string or number is refused here as well.
  if (!parsed || !value.isObject()) {
    *error = "the body is not a JSON object";
    return false;
  }
  *out = std::move(value);
  return true;
}

}  // namespace web
