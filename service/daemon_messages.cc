/*
 * Builds PObject requests and sends each over a fresh connection to a package daemon's local
 * socket: the user-database handler gets a request and must answer, the native client only
 * receives a stop. Every connection is checked with IsPackageDaemon after connecting and before
 * anything is written, so a socket bound by another account receives no bytes.
 */
#include "service/daemon_messages.h"

#include "common/platform_path.h"
#include "fsutil/logger.h"
#include "messaging/ipc_sender.h"
#include "messaging/peer_credentials.h"
#include "messaging/pobject.h"
#include "service/service_paths.h"

namespace service {
namespace {

constexpr char kComponent[] = "service_ctrl_debug";
constexpr int kActionAddWatchAll = 6;

// Whether the peer of `sender` is a daemon of the package (root, or our own
// account); logs a refusal naming `socket` otherwise.
bool IsPackageDaemon(IPCSender* sender, const std::string& socket) {
  uid_t peer = 0;
  if (IsTrustedPeer(sender->channel()->fd(), &peer)) return true;
  TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): '%s' is held by uid %d, not by a daemon of the package\n",
             socket.c_str(), static_cast<int>(peer));
  return false;
}

// Sends `request` to the user-database handler and reads its answer into
// `*reply`. 0 or -1.
int AskUserDbHandler(const PObject& request, PObject* reply) {
  IPCSender sender;
  const std::string socket = PlatformPath(kUserDbHandlerSocket);
  // A refused peer logs twice, its own refusal and then the connect failure, and the request is
  // never sent.
  if (sender.Connect(socket) != 0 || !IsPackageDaemon(&sender, socket)) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): connectt to user db handler failed. \n");
    return -1;
  }
  // SendRecv also fails when the handler closes without answering, which the tests exercise.
  if (sender.SendRecv(request, reply) != 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): send to user db handler failed.\n");
    return -1;
  }
  return 0;
}

}  // namespace

int ServiceAddWatchAll() {
  PObject request;
  // The action code goes as an unsigned 32-bit number; the reply's content is only logged.
  request["action"] = PObject(static_cast<uint32_t>(kActionAddWatchAll));
  TESS_INFO(kComponent, "[INFO] service-ctrl(%d): %s, <<< %s", "ServiceAddWatchAll", request.ToString().c_str());
  PObject reply;
  if (AskUserDbHandler(request, &reply) < 0) return -1;
  TESS_INFO(kComponent, "[INFO] service-ctrl(%d): %s, >>> %s", "ServiceAddWatchAll", reply.ToString().c_str());
  return 0;
}

int NotifyUserChange(UserChange change, const std::string& user_name, int user_type) {
  PObject request;
  // The enum's value is the action code, so kShareRemoved sends action 3; user_type goes as a
  // signed 32-bit number.
  request["action"] = PObject(static_cast<uint32_t>(change));
  request["user_name"] = PObject(user_name);
  request["user_type"] = PObject(static_cast<int32_t>(user_type));
  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): syncd << %s\n", request.ToString().c_str());
  PObject reply;
  if (AskUserDbHandler(request, &reply) < 0) return -1;
  TESS_DEBUG(kComponent, "[DEBUG] service-ctrl(%d): syncd >> %s\n", reply.ToString().c_str());
  return 0;
}

int StopNativeClient() {
  TESS_INFO(kComponent, "[INFO] service-ctrl(%d): Try to stop native client......\n");
  IPCSender sender;
  const std::string socket = PlatformPath(kClientControlSocket);
  if (sender.Connect(socket) != 0 || !IsPackageDaemon(&sender, socket)) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): connect to clientd failed\n");
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): send stop to native client failed\n");
    return -1;
  }
  PObject request;
  request["action"] = PObject("stop");
  // Only Send is used and no answer is awaited, so a client that closes after reading still counts
  // as success.
  if (sender.Send(request) != 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): send to clientd failed\n");
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): send stop to native client failed\n");
    return -1;
  }
  return 0;
}

}  // namespace service
