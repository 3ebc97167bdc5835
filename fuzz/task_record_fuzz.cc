// Fuzzes the reader of stored task records: whatever reads as a record
// writes back to a text that reads as the same record.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/zmx_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json::Value record;
  if (ZMX::ParseTaskRecord(text, &record) != 0) return 0;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;  // bytes as they are: names and paths need not be valid UTF-8
  const std::string written = Json::writeString(builder, record);
  Json::Value back;
  if (ZMX::ParseTaskRecord(written, &back) != 0 || !(back == record)) std::abort();
  return 0;
}
