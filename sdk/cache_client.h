// The client of the package's account-and-share cache daemon. Every request
// opens its own connection to PlatformPath("/tmp/cloud-cached-socket"),
// sends the connection type 2 and one request map, reads one response map
// and closes, so concurrent callers never share a channel.
#pragma once

#include <string>
#include <vector>

#include "messaging/pobject.h"
#include "sdk/cache_records.h"

namespace SDK {

class CacheClient {
 public:
  // The connection type word that introduces every request.
  static constexpr uint32_t kConnectionType = 2;

  // The process-wide client.
  static CacheClient& Instance();

  // Each returns 0 with the out-parameter filled, or -1 (logged) with it
  // untouched: no daemon, a daemon that does not run as root or as our own
  // euid, a connect past 5 s or an exchange past 10 s, a failed exchange, a
  // refusal (negative "ack") or a malformed answer.
  [[nodiscard]] int GetUser(const std::string& name, CacheUserRecord* out);
  [[nodiscard]] int GetShare(const std::string& name, CacheShareRecord* out);
  // The share's 64-byte key (decoded from its hex text; any other length
  // is refused). The daemon gives it only to root.
  [[nodiscard]] int GetShareUniqueKey(const std::string& name, std::string* key);
  [[nodiscard]] int GetDomainSid(std::string* sid);
  [[nodiscard]] int ListShareName(std::vector<std::string>* names);
  [[nodiscard]] int ListDomainName(std::vector<std::string>* names);
  // Asks the daemon to reload every cache (it obeys root only); no answer
  // is read. 0 or -1.
  [[nodiscard]] int Reload();

 private:
  // One exchange; `response` null when the action has none. 0 or -1; a
  // response whose "ack" is missing or negative is -1.
  int Execute(const PObject& request, PObject* response);
};

}  // namespace SDK
