// The daemon's accept loop hands each connection to a worker thread; the
// caches serialise themselves. A connection that sends anything unexpected
// (wrong type word, a malformed value) is dropped without an answer.
#include "sdk/cache_daemon.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "common/platform_path.h"
#include "fsutil/logger.h"
#include "messaging/channel.h"
#include "messaging/pstream.h"
#include "sdk/cache_client.h"

namespace ZMXCache {
namespace {

constexpr const char* kLog = "zmxcache_debug";

PObject Ack(int64_t ack) {
  PObject answer;
  answer["ack"] = PObject(ack);
  return answer;
}

// The uid of the process at the other end of a Unix-domain socket, or -1.
int64_t PeerUid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
  return credentials.uid;
}

}  // namespace

Daemon::Daemon(Options options) : m_options(std::move(options)), m_caches(m_options.clock) {
  if (m_options.socket_path.empty()) m_options.socket_path = PlatformPath("/tmp/cloud-cached-socket");
  if (m_options.pid_path.empty()) m_options.pid_path = PlatformPath("/var/run/cloud-cached.pid");
}

Daemon::~Daemon() { Stop(); }

int Daemon::Start() {
  (void)m_caches.ReloadAll();  // each failure is logged; lookups load on demand
  if (m_listener.Listen(m_options.socket_path) != 0) return -1;
  m_listener.SetTimeout(1, 0);
  const std::string temporary = m_options.pid_path + ".tmp";
  FILE* pid_file = std::fopen(temporary.c_str(), "w");
  if (pid_file == nullptr || std::fprintf(pid_file, "%d\n", static_cast<int>(getpid())) < 0 ||
      std::fclose(pid_file) != 0 || std::rename(temporary.c_str(), m_options.pid_path.c_str()) != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): cannot write pid file '%s'\n", m_options.pid_path.c_str());
    (void)std::remove(temporary.c_str());
    m_listener.Close();
    return -1;
  }
  m_pid_written = true;
  return 0;
}

void Daemon::Serve() {
  while (!m_stop.load()) {
    if (m_listener.Wait() != 1) continue;
    const int fd = m_listener.Accept();
    if (fd < 0) {
      usleep(10000);  // out of descriptors or the client left: do not spin
      continue;
    }
    std::unique_lock<std::mutex> lock(m_workers_lock);
    m_workers_changed.wait(lock, [this] { return m_workers < m_options.max_workers; });
    ++m_workers;
    lock.unlock();
    std::thread([this, fd] {
      Handle(fd);
      std::lock_guard<std::mutex> done(m_workers_lock);
      --m_workers;
      m_workers_changed.notify_all();
    }).detach();
  }
  Stop();
}

void Daemon::Stop() {
  m_listener.Close();  // removes the socket file; no new clients
  {
    std::unique_lock<std::mutex> lock(m_workers_lock);
    m_workers_changed.wait(lock, [this] { return m_workers == 0; });
  }
  if (m_pid_written) {
    (void)std::remove(m_options.pid_path.c_str());  // best effort at exit
    m_pid_written = false;
  }
}

void Daemon::Handle(int fd) {
  const int64_t peer_uid = PeerUid(fd);
  Channel channel(Channel::kDefaultBufferSize);
  if (channel.OpenDescriptor(fd, true) != 0) {
    ::close(fd);
    return;
  }
  channel.SetTimeout(m_options.request_timeout_seconds);
  uint32_t type = 0;
  if (channel.ReadUInt32(&type) != 0 || type != SDK::CacheClient::kConnectionType) {
    TESS_WARNING(kLog, "[WARNING] zmxcache(%d): dropping a connection of type %u\n", type);
    return;
  }
  PStream stream;
  stream.SetDiscardBinary(true);  // requests carry no files; never store one
  PObject request;
  if (stream.Recv(&channel, &request) != 0 || !request.IsMap()) {
    TESS_WARNING(kLog, "[WARNING] zmxcache(%d): dropping a malformed request\n");
    return;
  }
  std::unique_ptr<PObject> answer = Answer(request, peer_uid < 0 ? static_cast<uid_t>(-1) : static_cast<uid_t>(peer_uid));
  if (answer != nullptr && stream.Send(&channel, *answer) != 0) {
    TESS_WARNING(kLog, "[WARNING] zmxcache(%d): failed to answer '%s'\n", request["action"].AsString().c_str());
  }
}

std::unique_ptr<PObject> Daemon::Answer(const PObject& request, uid_t peer_uid) {
  const std::string action = request["action"].AsString();
  const std::string name = request["name"].AsString();
  auto answer = std::make_unique<PObject>(Ack(0));
  if (action == "get_user") {
    SDK::CacheUserRecord user;
    if (m_caches.GetUser(name, &user) != 0) return std::make_unique<PObject>(Ack(-1));
    (*answer)["user"] = user.ToPObject();
  } else if (action == "get_share") {
    SDK::CacheShareRecord share;
    if (m_caches.GetShare(name, &share) != 0) return std::make_unique<PObject>(Ack(-1));
    (*answer)["share"] = share.ToPObject();
  } else if (action == "get_share_unique_key") {
    // The socket is open to every local user; a share key is for root only.
    if (peer_uid != 0) {
      TESS_WARNING(kLog, "[WARNING] zmxcache(%d): refusing the key of share '%s' to uid %u\n", name.c_str(),
                   static_cast<unsigned>(peer_uid));
      return std::make_unique<PObject>(Ack(-1));
    }
    std::string key;
    if (m_caches.GetShareKey(name, &key) != 0) return std::make_unique<PObject>(Ack(-1));
    (*answer)["key"] = PObject(SDK::EncodeKeyHex(key));
    std::fill(key.begin(), key.end(), '\0');
  } else if (action == "get_domain_sid") {
    return std::make_unique<PObject>(Ack(-1));  // no domain service on this system
  } else if (action == "list_share_name") {
    PObject& list = (*answer)["name_list"];
    list.MutableArray();
    for (const std::string& share : m_caches.ListShareNames()) list.Append(PObject(share));
  } else if (action == "list_domain_name") {
    (*answer)["name_list"].MutableArray();
  } else if (action == "reload") {
    (void)m_caches.ReloadAll();  // each failure is logged
    return nullptr;
  } else {
    TESS_WARNING(kLog, "[WARNING] zmxcache(%d): unknown action '%s'\n", action.c_str());
    return std::make_unique<PObject>(Ack(-1));
  }
  return answer;
}

}  // namespace ZMXCache
