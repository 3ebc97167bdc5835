// JSON in and out of the API: answers with a status and a JSON body, error
// bodies of the form {"error": "..."}, and strict reading of request bodies.
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <string>

namespace web {

// Request bodies larger than this are refused before they are read whole.
inline constexpr size_t kMaxBodyBytes = 16 * 1024;

void SendJson(httplib::Response& res, int status, const Json::Value& body);
void SendError(httplib::Response& res, int status, const std::string& message);

// Reads the request body as one JSON object. The request must declare
// "application/json" (a form posted from another site cannot). False with
// `*error` set otherwise.
[[nodiscard]] bool ReadJsonObject(const httplib::Request& req, Json::Value* out, std::string* error);

}  // namespace web
