// One connection per request; failures are logged once here with the action.
#include "sdk/cache_client.h"

#include <unistd.h>

#include <algorithm>

#include "common/platform_path.h"
#include "fsutil/logger.h"
#include "messaging/channel.h"
#include "messaging/peer_credentials.h"
#include "messaging/pstream.h"
#include "messaging/sigpipe_guard.h"
#include "platform/share_key.h"

namespace SDK {
namespace {

// The logger component that every message of this client goes to.
constexpr const char* kLog = "zmxcache_ipc_debug";
// Callers may hold the SDK lock while they ask: a stalled daemon must not
// hold them for long. The connect, and the whole exchange, are bounded.
constexpr int kConnectSeconds = 5;
constexpr int kRequestSeconds = 10;

// The request map always carries "action"; the second overload adds "name".
PObject Request(const char* action) {
  PObject request;
  request["action"] = PObject(action);
  return request;
}

PObject Request(const char* action, const std::string& name) {
  PObject request = Request(action);
  request["name"] = PObject(name);
  return request;
}

// Builds into a local list and assigns only on success, so `names` stays untouched on failure. An
// empty array gives an empty list and 0, and any non-string element fails the whole list.
int NameList(const PObject& response, std::vector<std::string>* names) {
  const PObject& list = response["name_list"];
  if (!list.IsArray()) return -1;
  std::vector<std::string> out;
  for (const PObject& name : list.AsArray()) {
    if (!name.IsString()) return -1;
    out.push_back(name.AsString());
  }
  *names = std::move(out);
  return 0;
}

// Whether the process at the other end of `fd` may answer for the cache:
// root, or a daemon of our own account.
bool IsCacheDaemon(int fd, const std::string& path) {
  uid_t peer = 0;
  if (IsTrustedPeer(fd, &peer)) return true;
  TESS_ERROR(kLog,
             "[ERROR] zmxcache-ipc(%d): refusing the cache daemon at '%s': it runs as uid %d, not as root or uid %u\n",
             path.c_str(), static_cast<int>(peer), static_cast<unsigned>(geteuid()));
  return false;
}

}  // namespace

CacheClient& CacheClient::Instance() {
  static CacheClient client;
  return client;
}

// A request goes through these steps in order: connect with a 5 s limit, check the peer, send the
// connection type, send the request map, then read and check one map. The 10 s value is set both
// as the channel timeout and as the deadline of the exchange.
int CacheClient::Execute(const PObject& request, PObject* response) {
  SigpipeGuard guard;  // a daemon that hangs up fails the request, not the process
  Channel channel(Channel::kDefaultBufferSize);
  channel.SetTimeout(kRequestSeconds);
  const std::string path = PlatformPath("/tmp/cloud-cached-socket");
  if (channel.OpenUnix(path, kConnectSeconds) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): connect to cached failed\n");
    return -1;
  }
  // The peer is checked before anything is written, even the connection type.
  if (!IsCacheDaemon(channel.fd(), path)) return -1;  // nothing is sent to a stranger
  channel.SetDeadline(kRequestSeconds);
  if (channel.WriteUInt32(kConnectionType) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to send ipc type\n");
    return -1;
  }
  PStream stream;
  if (stream.Send(&channel, request) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to execute action: %s\n", request["action"].AsString().c_str());
    return -1;
  }
  // Actions without an answer return here, so Reload never waits for the daemon.
  if (response == nullptr) return 0;
  PObject answer;
  stream.SetDiscardBinary(true);  // the daemon sends none; never store one
  if (stream.Recv(&channel, &answer) != 0 || !answer.IsMap()) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to receive response\n");
    return -1;
  }
  (void)channel.Close();  // the answer is complete; nothing is left to flush
  // "ack" is read as an unsigned 64-bit value and cast to signed, so a negative value sent by the
  // daemon counts as a refusal. This path logs nothing itself; the calling method logs the action.
  if (!answer.HasKey("ack") || static_cast<int64_t>(answer["ack"].AsUInt64()) < 0) return -1;
  *response = std::move(answer);
  return 0;
}

int CacheClient::GetUser(const std::string& name, CacheUserRecord* out) {
  PObject response;
  if (Execute(Request("get_user", name), &response) != 0 ||
      CacheUserRecord::FromPObject(response["user"], out) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to get user: %s\n", name.c_str());
    return -1;
  }
  return 0;
}

int CacheClient::GetShare(const std::string& name, CacheShareRecord* out) {
  PObject response;
  if (Execute(Request("get_share", name), &response) != 0 ||
      CacheShareRecord::FromPObject(response["share"], out) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to get share: %s\n", name.c_str());
    return -1;
  }
  return 0;
}

int CacheClient::GetShareUniqueKey(const std::string& name, std::string* key) {
  PObject response;
  // A failed exchange returns without this method's own "decode" message.
  if (Execute(Request("get_share_unique_key", name), &response) != 0) return -1;
  std::string decoded;
  if (!response["key"].IsString() || DecodeKeyHex(response["key"].AsString(), &decoded) != 0 ||
      decoded.size() != kShareKeySize) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to decode key: %s\n", name.c_str());
    // Any bytes already decoded are overwritten with zeros before the buffer goes out of scope.
    std::fill(decoded.begin(), decoded.end(), '\0');
    return -1;
  }
  *key = std::move(decoded);
  return 0;
}

int CacheClient::GetDomainSid(std::string* sid) {
  PObject response;
  if (Execute(Request("get_domain_sid"), &response) != 0 || !response["sid"].IsString()) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to get domain sid\n");
    return -1;
  }
  *sid = response["sid"].AsString();
  return 0;
}

int CacheClient::ListShareName(std::vector<std::string>* names) {
  PObject response;
  // The exchange succeeding is not enough: a missing or malformed "name_list" fails too, and
  // `names` keeps its old contents.
  if (Execute(Request("list_share_name"), &response) != 0 || NameList(response, names) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to list shares\n");
    return -1;
  }
  return 0;
}

int CacheClient::ListDomainName(std::vector<std::string>* names) {
  PObject response;
  if (Execute(Request("list_domain_name"), &response) != 0 || NameList(response, names) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to list domain name\n");
    return -1;
  }
  return 0;
}

int CacheClient::Reload() {
  if (Execute(Request("reload"), nullptr) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache-ipc(%d): Failed to reload zmx cache \n");
    return -1;
  }
  return 0;
}

}  // namespace SDK
