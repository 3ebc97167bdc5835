// The daemon's accept loop hands each admitted connection to a thread of its
// own and never waits for one, so a root client is accepted however many
// other clients stall. The same loop cuts connections past their deadline.
// A connection that sends anything unexpected (wrong type word, a malformed
// value) is dropped without an answer.
#include "sdk/cache_daemon.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cat/buffered_io_base.h"
#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"
#include "messaging/channel.h"
#include "messaging/peer_credentials.h"
#include "messaging/pstream.h"
#include "sdk/cache_client.h"
#include "sdk/fixed_file.h"

namespace ZMXCache {
namespace {

constexpr const char* kLog = "zmxcache_debug";
// How often the accept loop looks at deadlines and the stop request.
constexpr int kLoopMicros = 200000;

PObject Ack(int64_t ack) {
  PObject answer;
  answer["ack"] = PObject(ack);
  return answer;
}

// The uid of the process at the other end of a Unix-domain socket, or -1.
int64_t PeerUid(int fd) {
  uid_t uid = 0;
  return GetPeerUid(fd, &uid) == 0 ? static_cast<int64_t>(uid) : -1;
}

bool IsOurs(uid_t uid) { return uid == 0 || uid == geteuid(); }

}  // namespace

Daemon::Daemon(Options options) : m_options(std::move(options)), m_caches(m_options.clock) {
  if (m_options.socket_path.empty()) m_options.socket_path = PlatformPath("/tmp/cloud-cached-socket");
  if (m_options.pid_path.empty()) m_options.pid_path = PlatformPath("/var/run/cloud-cached.pid");
}

Daemon::~Daemon() { Stop(); }

int Daemon::ProbeSocket() {
  const std::string& path = m_options.socket_path;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  int live = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const int64_t uid = PeerUid(fd);
    live = uid >= 0 && IsOurs(static_cast<uid_t>(uid)) ? 1 : 0;
  } else if (errno == EAGAIN) {
    live = S_ISSOCK(st.st_mode) && IsOurs(st.st_uid) ? 1 : 0;  // someone listens; its queue is full
  }
  ::close(fd);
  if (live == 1) return 1;
  if (S_ISSOCK(st.st_mode) && !IsOurs(st.st_uid)) {
    TESS_WARNING(kLog, "[WARNING] zmxcache(%d): removing '%s', a socket of uid %u\n", path.c_str(),
                 static_cast<unsigned>(st.st_uid));
  }
  // A stale socket, or another account's: the listener takes the path over.
  return 0;
}

int Daemon::WritePidFile() {
  // Written beside and renamed in, so that a reader finds no pid file or a
  // whole one, never an empty one.
  std::string temporary = m_options.pid_path + ".XXXXXX";
  const int fd = fs_mkstemp(temporary.data());
  if (fd < 0) return -1;
  const std::string text = std::to_string(getpid()) + "\n";
  const bool written = fs_write_full(fd, text.data(), text.size()) == 0 && fs_fchmod(fd, 0644) == 0;
  ::close(fd);
  if (!written || fs_rename(temporary.c_str(), m_options.pid_path.c_str()) != 0) {
    (void)fs_unlink(temporary.c_str());
    return -1;
  }
  m_pid_written = true;
  return 0;
}

// The pid file goes only while it still names this process.
void Daemon::RemovePidFile() {
  if (!m_pid_written) return;
  m_pid_written = false;
  const int fd = fs_open(m_options.pid_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  char text[32] = {};
  const ssize_t n = fs_read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (n > 0 && std::atol(text) == static_cast<long>(getpid())) (void)fs_unlink(m_options.pid_path.c_str());
}

void Daemon::ReleaseInstanceLock() {
  if (m_lock_fd >= 0) ::close(m_lock_fd);  // drops the lock
  m_lock_fd = -1;
}

int Daemon::Start() {
  // One instance at a time: the lock beside the pid file is held for the
  // daemon's life.
  const std::string lock_path = m_options.pid_path + ".lock";
  m_lock_fd = fixed_file::OpenOrCreate(lock_path);
  if (m_lock_fd < 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): cannot open '%s': %s\n", lock_path.c_str(), std::strerror(errno));
    return -1;
  }
  if (fixed_file::LockWithin(m_lock_fd, 0) != 0 || !fixed_file::StillNamedBy(m_lock_fd, lock_path)) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): another cloud-cached holds '%s'\n", lock_path.c_str());
    ReleaseInstanceLock();
    return -1;
  }
  const int probe = ProbeSocket();
  if (probe != 0) {
    if (probe == 1) {
      TESS_ERROR(kLog, "[ERROR] zmxcache(%d): a cloud-cached already answers on '%s'\n",
                 m_options.socket_path.c_str());
    } else {
      TESS_ERROR(kLog, "[ERROR] zmxcache(%d): cannot look at '%s': %s\n", m_options.socket_path.c_str(),
                 std::strerror(errno));
    }
    ReleaseInstanceLock();
    return -1;
  }
  (void)m_caches.ReloadAll();  // each failure is logged; lookups load on demand
  if (m_listener.Listen(m_options.socket_path) != 0) {
    ReleaseInstanceLock();
    return -1;
  }
  m_listener.SetTimeout(0, kLoopMicros);
  if (WritePidFile() != 0) {
    TESS_ERROR(kLog, "[ERROR] zmxcache(%d): cannot write pid file '%s'\n", m_options.pid_path.c_str());
    m_listener.Close();
    ReleaseInstanceLock();
    return -1;
  }
  return 0;
}

uint64_t Daemon::Admit(int fd, uid_t uid) {
  std::lock_guard<std::mutex> lock(m_connections_lock);
  int of_uid = 0;
  int of_users = 0;
  int of_root = 0;
  for (const auto& [id, connection] : m_connections) {
    if (connection.uid == 0) {
      ++of_root;
      continue;
    }
    ++of_users;
    if (connection.uid == uid) ++of_uid;
  }
  const bool has_room = uid == 0 ? of_root < m_options.max_root_connections
                                 : of_uid < m_options.max_connections_per_user && of_users < m_options.max_user_connections;
  if (!has_room) return 0;
  const uint64_t id = m_next_id++;
  m_connections[id] =
      Connection{fd, uid, cat::MonotonicMicros() + static_cast<int64_t>(m_options.connection_seconds) * 1000000};
  return id;
}

void Daemon::Forget(uint64_t id) {
  std::lock_guard<std::mutex> lock(m_connections_lock);
  m_connections.erase(id);
  m_connections_changed.notify_all();
}

void Daemon::CutOverdue(bool all) {
  const int64_t now = cat::MonotonicMicros();
  std::lock_guard<std::mutex> lock(m_connections_lock);
  for (const auto& [id, connection] : m_connections) {
    // The handler still owns the descriptor: shutting it down wakes the
    // handler, which then closes it.
    if (all || now >= connection.deadline_us) (void)shutdown(connection.fd, SHUT_RDWR);
  }
}

void Daemon::Serve() {
  while (!m_stop.load()) {
    CutOverdue(false);
    if (m_listener.Wait() != 1) continue;
    const int fd = m_listener.Accept();
    if (fd < 0) {
      usleep(10000);  // out of descriptors or the client left: do not spin
      continue;
    }
    const int64_t peer = PeerUid(fd);
    const uid_t uid = peer < 0 ? static_cast<uid_t>(-1) : static_cast<uid_t>(peer);
    const uint64_t id = peer < 0 ? 0 : Admit(fd, uid);
    if (id == 0) {
      TESS_WARNING(kLog, "[WARNING] zmxcache(%d): closing a connection of uid %u: too many open\n",
                   static_cast<unsigned>(uid));
      ::close(fd);
      continue;
    }
    std::thread([this, fd, uid, id] { Handle(fd, uid, id); }).detach();
  }
  Stop();
}

void Daemon::Stop() {
  m_listener.Close();  // removes the socket file; no new clients
  CutOverdue(true);
  {
    std::unique_lock<std::mutex> lock(m_connections_lock);
    m_connections_changed.wait(lock, [this] { return m_connections.empty(); });
  }
  RemovePidFile();
  ReleaseInstanceLock();
}

void Daemon::Handle(int fd, uid_t peer_uid, uint64_t id) {
  Channel channel(Channel::kDefaultBufferSize);
  if (channel.OpenDescriptor(fd, true) != 0) {
    Forget(id);
    ::close(fd);
    return;
  }
  // Unregistered before the channel closes the descriptor, so the accept
  // loop never shuts down a number that was reused.
  struct Registration {
    Daemon* daemon;
    uint64_t id;
    ~Registration() { daemon->Forget(id); }
  } registration{this, id};
  channel.SetTimeout(m_options.connection_seconds);
  channel.SetDeadline(m_options.connection_seconds);
  uint32_t type = 0;
  if (channel.ReadUInt32(&type) != 0 || type != SDK::CacheClient::kConnectionType) {
    TESS_WARNING(kLog, "[WARNING] zmxcache(%d): dropping a connection of type %u\n", type);
    return;
  }
  PStream stream;
  stream.SetDiscardBinary(true);  // requests carry no files; never store one
  stream.SetByteBudget(m_options.request_byte_budget);
  PObject request;
  if (stream.Recv(&channel, &request) != 0 || !request.IsMap()) {
    TESS_WARNING(kLog, "[WARNING] zmxcache(%d): dropping a malformed request\n");
    return;
  }
  std::unique_ptr<PObject> answer = Answer(request, peer_uid);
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
    // Reloading every cache is work any account could otherwise make the
    // daemon repeat without end.
    if (peer_uid != 0) {
      TESS_WARNING(kLog, "[WARNING] zmxcache(%d): ignoring a reload asked by uid %u\n", static_cast<unsigned>(peer_uid));
      return nullptr;
    }
    (void)m_caches.ReloadAll();  // each failure is logged
    return nullptr;
  } else {
    TESS_WARNING(kLog, "[WARNING] zmxcache(%d): unknown action '%s'\n", action.c_str());
    return std::make_unique<PObject>(Ack(-1));
  }
  return answer;
}

}  // namespace ZMXCache
