// The restore's progress step as it is taken once per restored node:
// restore::IncreaseProgress on a task record of the usual size, against the
// floor of any store that a reader never sees half done (the same bytes
// written over the record under an exclusive flock of its folder, which
// readers share, with plain system calls), measured in the same run (ratio).
// A second case has another writer change the record before every step, so
// that the step must read it again. The record lives under $BENCH_DIR
// (default /var/tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/zmx_task.h"
#include "restore/progress.h"

namespace {

constexpr char kOwner[] = "admin";
constexpr char kId[] = "vesk_restore_progress";

std::string g_root;

// Wall and CPU time since construction; the CPU time of this thread is
// disturbed less by a busy machine.
class Stopwatch {
 public:
  Stopwatch() : m_wall(std::chrono::steady_clock::now()), m_cpu(CpuSeconds()) {}
  void AddTo(double* wall, double* cpu) const {
    *wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count();
    *cpu += CpuSeconds() - m_cpu;
  }

 private:
  static double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  }
  std::chrono::steady_clock::time_point m_wall;
  double m_cpu;
};

// A record as a restore of 10,000 nodes leaves it halfway.
Json::Value Record() {
  Json::Value record(Json::objectValue);
  record["create_pid"] = 4242;
  Json::Value& data = record["data"];
  data["init"] = false;
  data["total"] = 10101u;
  data["current"] = 5000u;
  data["last_update_time"] = 1797146552;
  data["keep"] = "me";
  return record;
}

// The floor: `text` written over the file `fd` of the folder `dir` under
// the folder's exclusive lock.
void PlainStore(int dir, int fd, const std::string& text) {
  if (flock(dir, LOCK_EX) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      flock(dir, LOCK_UN) != 0) {
    std::abort();
  }
}

void Run(benchmark::State& state, bool other_writer) {
  if (ZMX::Task::Create(kOwner, kId, Record()) != 0) std::abort();
  ZMX::Task task(kOwner, kId);
  ZMX::Task other(kOwner, kId);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string text = Json::writeString(builder, Record()) + "\n";
  const int plain_dir = open(g_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int plain_file = open((g_root + "/plain.json").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (plain_dir < 0 || plain_file < 0) std::abort();
  double step_wall = 0, step_cpu = 0;
  double plain_wall = 0, plain_cpu = 0;
  for (auto _ : state) {
    if (other_writer) {
      state.PauseTiming();
      if (!other.setProperty("other", Json::Value(1))) std::abort();
      state.ResumeTiming();
    }
    const Stopwatch step;
    if (restore::IncreaseProgress(&task) != 0) std::abort();
    step.AddTo(&step_wall, &step_cpu);
    const Stopwatch plain;
    PlainStore(plain_dir, plain_file, text);
    plain.AddTo(&plain_wall, &plain_cpu);
  }
  close(plain_file);
  close(plain_dir);
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["step_us"] = 1e6 * step_wall / n;
  state.counters["step_cpu_us"] = 1e6 * step_cpu / n;
  state.counters["plain_us"] = 1e6 * plain_wall / n;
  state.counters["plain_cpu_us"] = 1e6 * plain_cpu / n;
  state.counters["ratio_to_plain"] = step_wall / plain_wall;
  state.counters["cpu_ratio_to_plain"] = step_cpu / plain_cpu;
}

void BM_ProgressStep(benchmark::State& state) { Run(state, false); }
void BM_ProgressStepAfterAnotherWriter(benchmark::State& state) { Run(state, true); }

}  // namespace

int main(int argc, char** argv) {
  const char* base = getenv("BENCH_DIR");
  std::string pattern = std::string(base != nullptr ? base : "/var/tmp") + "/task-progress-bench.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("task_progress_bench: mkdtemp");
    return 1;
  }
  g_root = pattern;
  setenv("TESSARINE_ROOT", g_root.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_ProgressStep", BM_ProgressStep)->Iterations(10000);
  benchmark::RegisterBenchmark("BM_ProgressStepAfterAnotherWriter", BM_ProgressStepAfterAnotherWriter)
      ->Iterations(2000);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_root);
  return 0;
}
