// Feeds arbitrary bytes to PStream::Recv through a real channel. Whatever
// arrives, the receiver ends with a code (never a crash, a hang or unbounded
// memory), and a value it accepts sends back and decodes to the same value.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fsutil/logger.h"
#include "messaging/channel.h"
#include "messaging/pstream.h"

namespace {

// Received binaries land here and are removed after each input.
const std::string& ReceiveFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/pstream-fuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    return std::string(pattern);
  }();
  return folder;
}

void EmptyFolder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
  }
  closedir(dir);
}

// Writes `bytes` into `fd` from a thread (they may exceed the socket buffer)
// and closes it.
std::thread Feed(int fd, std::string bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
}

int Receive(const std::string& bytes, PObject* out) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  std::thread feeder = Feed(fds[1], bytes);
  Channel channel;
  if (channel.OpenDescriptor(fds[0], true) != 0) std::abort();
  channel.SetTimeout(5);
  PStream stream;
  stream.SetReceiveFolder(ReceiveFolder());
  const int rc = stream.Recv(&channel, out);
  (void)channel.Close();
  feeder.join();
  return rc;
}

bool HasBinary(const PObject& value) {
  if (value.IsBinary() || value.IsBinaryEx()) return true;
  for (const PObject& element : value.AsArray()) {
    if (HasBinary(element)) return true;
  }
  for (const auto& entry : value.AsMap()) {
    if (HasBinary(entry.second)) return true;
  }
  return false;
}

// Sends `value` and receives what was sent: the receive's code.
int RoundTrip(const PObject& value, PObject* out) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  std::string wire;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[1], buffer, sizeof(buffer))) > 0) wire.append(buffer, static_cast<size_t>(n));
    close(fds[1]);
  });
  Channel sender;
  if (sender.OpenDescriptor(fds[0], true) != 0) std::abort();
  PStream stream;
  if (stream.Send(&sender, value) != PStream::kOk) std::abort();  // anything received can be sent
  (void)sender.Close();
  reader.join();
  return Receive(wire, out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Logger::Finalize();  // the receiver logs every rejected input otherwise
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PObject value;
  const int rc = Receive(std::string(reinterpret_cast<const char*>(data), size), &value);
  if (rc != PStream::kOk && rc != PStream::kFailed && rc != PStream::kChannelFailed && rc != PStream::kBadTag &&
      rc != PStream::kDiskFull && rc != PStream::kFileTooBig) {
    std::abort();
  }
  if (rc == PStream::kOk && !HasBinary(value)) {
    // A leading "_" of a key is dropped on the way, so the first round trip
    // may change a value; after it the value must stay the same.
    PObject once;
    PObject twice;
    if (RoundTrip(value, &once) != PStream::kOk || RoundTrip(once, &twice) != PStream::kOk) std::abort();
    if (once.ToString() != twice.ToString()) std::abort();
  }
  EmptyFolder(ReceiveFolder());
  return 0;
}
