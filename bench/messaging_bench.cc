// Messaging benchmarks: requests per second that cloud-cached answers for
// get_share with two concurrent clients, and a 256 MiB binary sent as a
// PStream value over a Unix socket against a plain read/write copy of the
// same bytes over the same kind of socket (ratio; target at most 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fsutil/logger.h"
#include "messaging/channel.h"
#include "messaging/pstream.h"
#include "sdk/cache_client.h"
#include "sdk/cache_daemon.h"

namespace {

// 256 shifted left by 20 is 268435456 bytes.
constexpr uint64_t kBinarySize = 256ull << 20;

// The sandbox folder made by MakeSandbox. The source and target files live in it, and main removes
// it at the end.
std::string g_root;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void MakeSandbox() {
  char pattern[] = "/tmp/messaging-bench.XXXXXX";
  // mkdtemp replaces the X's in place and creates the folder. A failure aborts the run.
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_root = pattern;
  // Exported before main builds the cache daemon.
  setenv("TESSARINE_ROOT", g_root.c_str(), 1);
  // Parents come before their children in the list because mkdir makes only one level at a time.
  // Its results are not checked.
  for (const char* dir : {"/etc", "/etc/orva", "/tmp", "/var", "/var/run"}) mkdir((g_root + dir).c_str(), 0755);
  WriteText(g_root + "/etc/passwd", "alice:x:1001:100:Alice:/home/alice:/bin/sh\n");
  WriteText(g_root + "/etc/group", "users:x:100:\n");
  // Two shares are defined, and the benchmark asks for "docs".
  WriteText(g_root + "/etc/orva/shares.conf", "[docs]\npath=/volume1/docs\n[photo]\npath=/volume1/photo\n");
}

// ---- cloud-cached answering get_share ----

// Each request opens its own connection, as every client of the daemon does.
void BM_CachedGetShare(benchmark::State& state) {
  int64_t failures = 0;
  for (auto _ : state) {
    SDK::CacheShareRecord share;
    // Both benchmark threads call through the one client that Instance returns. A nonzero result
    // is counted as a failure and the loop goes on.
    if (SDK::CacheClient::Instance().GetShare("docs", &share) != 0) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = static_cast<double>(failures);
}

// ---- 256 MiB binary: PStream against a plain copy ----

std::string MakeSourceFile() {
  const std::string path = g_root + "/source.bin";
  std::ofstream out(path, std::ios::binary);
  // A fixed seed gives the same bytes on every run, and random words give data with no pattern.
  std::mt19937_64 random(42);
  // 1 << 17 words of 8 bytes is 1 MiB per write, so the loop writes 256 blocks.
  std::vector<uint64_t> block(1 << 17);
  for (uint64_t written = 0; written < kBinarySize; written += block.size() * 8) {
    for (uint64_t& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  return path;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads from `in` and writes to `out` until the end: the bytes copied.
uint64_t Pump(int in, int out) {
  // Reads at most 128 KiB at a time.
  std::vector<char> buffer(1 << 17);
  uint64_t total = 0;
  ssize_t n;
  while ((n = read(in, buffer.data(), buffer.size())) > 0) {
    // A socket write can take fewer bytes than asked, so this loop writes the rest of the chunk.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      // A chunk whose write fails is not added to the total, so the caller sees a short count.
      if (w <= 0) return total;
      done += w;
    }
    total += static_cast<uint64_t>(n);
  }
  return total;
}

double PlainCopySeconds(const std::string& source, const std::string& target) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  // The clock starts before the sender thread is created and stops after join, so thread start,
  // the copy and the fsync are all timed.
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    const int in = open(source.c_str(), O_RDONLY);
    (void)Pump(in, fds[0]);
    close(in);
    // Shutting down the write side lets the receiver's read return 0. Without it, the receiving
    // Pump would wait forever, because fds[0] stays open until after join.
    shutdown(fds[0], SHUT_WR);
  });
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const uint64_t copied = Pump(fds[1], out);
  fsync(out);
  close(out);
  sender.join();
  const double seconds = Seconds(start);
  close(fds[0]);
  close(fds[1]);
  // A short copy aborts rather than timing a partial transfer.
  if (copied != kBinarySize) std::abort();
  return seconds;
}

double PStreamSeconds(const std::string& source, const std::string& target) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  Channel sending;
  Channel receiving;
  if (sending.OpenDescriptor(fds[0], true) != 0 || receiving.OpenDescriptor(fds[1], true) != 0) std::abort();
  // Removes the file the plain copy left at the same path.
  unlink(target.c_str());
  PObject value;
  PObject::binary_type binary;
  binary.path = source;
  binary.length = kBinarySize;
  value["file"] = PObject(binary);
  const auto start = std::chrono::steady_clock::now();
  // Starts at a value that is checked against 0, so a sender that never stored its result fails
  // the check. It is read only after join.
  int send_rc = -100;
  std::thread sender([&] {
    PStream stream;
    send_rc = stream.Send(&sending, value);
  });
  PObject got;
  // The received binary is given the target path before Recv runs.
  got["file"].MutableBinary().path = target;
  PStream stream;
  const int recv_rc = stream.Recv(&receiving, &got);
  sender.join();
  const double seconds = Seconds(start);
  if (send_rc != 0 || recv_rc != 0 || got["file"].AsBinary().length != kBinarySize) std::abort();
  return seconds;
}

void BM_BinaryOverUnixSocket(benchmark::State& state) {
  // Static, so the 256 MiB file is written once and reused by every iteration.
  static const std::string source = MakeSourceFile();
  const std::string target = g_root + "/target.bin";
  double pstream_total = 0;
  double plain_total = 0;
  for (auto _ : state) {
    // Both transfers run in each iteration, one after the other on the same files, so they meet
    // the same machine state.
    const double plain = PlainCopySeconds(source, target);
    const double pstream = PStreamSeconds(source, target);
    plain_total += plain;
    pstream_total += pstream;
    // With manual time, only the PStream transfer counts as the iteration's time. The plain copy
    // is summed separately for the counters.
    state.SetIterationTime(pstream);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBinarySize));
  // Total MiB moved divided by total plain seconds. For example, 3 iterations of 256 MiB in 1.5 s
  // gives 512.
  state.counters["plain_copy_MiB_per_s"] = static_cast<double>(state.iterations() * (kBinarySize >> 20)) / plain_total;
  state.counters["ratio_to_plain_copy"] = pstream_total / plain_total;
  unlink(target.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, a write to a closed socket fails with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
  Logger::Finalize();  // per-request log lines would measure the logger
  // The sandbox and its root variable must exist before the daemon is built.
  MakeSandbox();
  ZMXCache::Daemon daemon(ZMXCache::Daemon::Options{});
  if (daemon.Start() != 0) {
    std::fprintf(stderr, "messaging_bench: the cache daemon did not start\n");
    return 1;
  }
  // Serve runs on its own thread until RequestStop is called below.
  std::thread server([&daemon] { daemon.Serve(); });
  benchmark::Initialize(&argc, argv);
  // Registered here rather than with BENCHMARK, so it runs only after the daemon has started. Two
  // client threads share the daemon, and real time is used because both mostly wait on it.
  benchmark::RegisterBenchmark("BM_CachedGetShare", BM_CachedGetShare)->Threads(2)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_BinaryOverUnixSocket", BM_BinaryOverUnixSocket)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The daemon is stopped and its thread joined before the sandbox is removed.
  daemon.RequestStop();
  server.join();
  std::filesystem::remove_all(g_root);
  return 0;
}
