// File-path checks per second against a configuration of realistic size
// (about 50 names, 20 extensions, 10 globs), with a count of heap
// allocations per check (expected: none), and glob matching against the C
// library's fnmatch as the peer, on ordinary and on many-star patterns.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "filter/black_list2.h"
#include "filter/filter_edit.h"
#include "filter/glob_match.h"

// Every heap allocation of the process is counted. GCC takes the replaced
// operator new for the built-in one and warns about the free() below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Counts every call of the replaced operator new below, from any thread of the process. Relaxed
// order is enough because the benchmarks read the counter only before and after their timed loops
// and take the difference.
static std::atomic<uint64_t> g_allocations{0};

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request is rounded up to one byte, so a malloc(0) that returns null cannot turn an
  // empty allocation into bad_alloc. A null for any other size is a real failure and throws, as
  // the throwing form of new must.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The array form goes through the scalar form, so each array allocation is counted exactly once.
void* operator new[](std::size_t size) { return operator new(size); }
// Counts the same way as the throwing form, but returns null when malloc fails.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// All four delete forms give memory back to free, matching the malloc in every new above. The
// sized forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Adds one rule through the given AddTo... function while the list's configuration is locked. Any
// nonzero result aborts the process, so a rejected rule stops the benchmark instead of quietly
// timing a smaller list.
void Add(filter::BlackList2& list, int (*add)(filter::FilterConfig&, int, const char*), int kind,
         const std::string& value) {
  filter::FilterConfig* config = list.Lock();
  if (add(*config, kind, value.c_str()) != 0) std::abort();
  list.Unlock();
}

// About 50 names, 20 extensions and 10 globs, plus a few of every other rule.
void BuildRealisticList(filter::BlackList2& list) {
  using namespace filter;
  const char* names[] = {".DS_Store", "Thumbs.db", "desktop.ini", ".Spotlight-V100", ".Trashes", ".fseventsd",
                         ".TemporaryItems", "@eaDir", "#recycle", "#snapshot", ".NasResource", "lost+found",
                         ".apdisk", "Icon\r", ".localized", "ehthumbs.db", "ehthumbs_vista.db", ".dropbox",
                         ".dropbox.attr", ".dropbox.cache", "$RECYCLE.BIN", "System Volume Information",
                         ".sync", ".git", ".svn", ".hg", "node_modules", "__pycache__", ".idea", ".vscode",
                         ".gradle", "CVS", ".bzr", "_darcs", ".cache", ".Trash-1000", ".directory",
                         ".nfs0000", ".fuse_hidden", "~lock", ".~lock", "Desktop DF", "Desktop DB",
                         ".VolumeIcon.icns", ".com.apple.timemachine.donotpresent", ".DocumentRevisions-V100",
                         ".PKInstallSandboxManager", ".file", ".hidden", ".vol"};
  // Names go in through AddToCommon, while the extensions and globs below go through AddToFile.
  for (const char* n : names) Add(list, AddToCommon, kItemName, n);
  const char* exts[] = {"tmp", "temp", "bak", "swp", "swo", "part", "crdownload", "download", "partial", "lock",
                        "lck", "~tmp", "dmp", "log1", "old", "cache", "pyc", "pyo", "obj", "ilk"};
  for (const char* e : exts) Add(list, AddToFile, kItemExt, e);
  const char* globs[] = {"~*.tmp", "*.~*", "~$*", "*.sb-*", ".#*", "#*#", "*.orig.*", "core.*", "*.kate-swp",
                         "*-journal"};
  for (const char* g : globs) Add(list, AddToFile, kItemGlob, g);
  // All of these characters are given as one string in a single kItemChars rule.
  Add(list, AddToCommon, kItemChars, "<>:\"\\|?*");
  Add(list, AddToCommon, kItemPrefix, "._");
  Add(list, AddToCommon, kItemSuffix, ".icloud");
  Add(list, AddToCommon, kItemDirPrefix, "/volume1/homes/admin/skip");
  Add(list, AddToDirectory, kItemPrefix, "@");
  // The length limit is set under the same lock as the rules, and its result is not checked.
  filter::FilterConfig* config = list.Lock();
  (void)SetFilterLimit(*config, kLimitLength, 255);
  list.Unlock();
}

// Builds 48 paths, folder by folder: each of the 4 folders joined with each of the 12 names. A few
// names repeat entries of the rule lists, such as a .tmp name starting with a tilde and names
// ending in .part and .bak, so some checks are blocked and the rest pass.
std::vector<ustring> SamplePaths() {
  const char* folders[] = {"/volume1/homes/alice/Documents/Projects/2026/", "/volume1/share/Photos/Holiday/",
                           "/volume1/homes/bob/src/tessarine/filter/", "/volume1/team/Reports/Q3/Final/"};
  const char* names[] = {"report-final-v3.docx", "IMG_20260812_101512.jpg", "notes.txt", "main.cc",
                         "budget.xlsx", "archive.tar.gz", "presentation.pptx", "README.md",
                         "~Budget.tmp", "Thumbs.db", "movie.mkv.part", "draft.txt.bak"};
  std::vector<ustring> paths;
  for (const char* f : folders) {
    for (const char* n : names) paths.emplace_back(std::string(f) + n);
  }
  return paths;
}

void BM_IsFileBlacklisted(benchmark::State& state) {
  filter::BlackList2 list;
  BuildRealisticList(list);
  const std::vector<ustring> paths = SamplePaths();
  size_t i = 0;
  int64_t blocked = 0;
  // Read after the list and the paths are built, so the difference covers only the timed loop.
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    // Each iteration checks the next path and wraps to the first after the 48th, so all paths are
    // checked in turn.
    int code = list.IsFileBlacklisted(paths[i]);
    blocked += code != 0;
    // Keeps the check from being dropped as an unused result.
    benchmark::DoNotOptimize(code);
    if (++i == paths.size()) i = 0;
  }
  const uint64_t allocations = g_allocations.load() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_check"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  // The share of checks that returned a nonzero code. It shows the path mix reaches the blocking
  // rules and not only the pass case.
  state.counters["blocked_share"] =
      benchmark::Counter(static_cast<double>(blocked) / static_cast<double>(state.iterations()));
  // Even a single allocation in the loop turns the run into an error, so an allocating check is
  // reported as a failure rather than as a slightly slower time.
  if (allocations != 0) state.SkipWithError("heap allocation during checks");
}
BENCHMARK(BM_IsFileBlacklisted);

void BM_IsDirBlacklisted(benchmark::State& state) {
  filter::BlackList2 list;
  BuildRealisticList(list);
  // One fixed, deep directory, checked over and over under the same allocation rule as the file
  // checks.
  const ustring path = "/volume1/homes/alice/Documents/Projects/2026/tessarine/filter/testdata";
  const uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(list.IsDirBlacklisted(path));
  const uint64_t allocations = g_allocations.load() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_check"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  if (allocations != 0) state.SkipWithError("heap allocation during checks");
}
BENCHMARK(BM_IsDirBlacklisted);

// The peer: fnmatch with case folding, on the same patterns and names.
const char* kGlobs[] = {"~*.tmp", "*.~*", "~$*", "*.sb-*", ".#*", "#*#", "*.orig.*", "core.*", "*.kate-swp",
                        "*-journal"};
// The uppercase extension can match "~*.tmp" only with case folding, which fnmatch gets through
// FNM_CASEFOLD.
const char* kGlobNames[] = {"report-final-v3.docx", "~Budget.TMP", "IMG_20260812_101512.jpg", "core.1234"};

void BM_GlobMatch(benchmark::State& state) {
  size_t hits = 0;
  for (auto _ : state) {
    for (const char* n : kGlobNames) {
      // Every name is matched against every glob: 4 names times 10 globs gives 40 matches per
      // iteration.
      for (const char* g : kGlobs) hits += filter::GlobMatch(g, n);
    }
  }
  // The sum goes to DoNotOptimize after the loop, so the matches cannot be dropped as unused.
  benchmark::DoNotOptimize(hits);
  // An item is one single match, so this throughput can be compared directly with the fnmatch
  // peer.
  state.SetItemsProcessed(state.iterations() * std::size(kGlobs) * std::size(kGlobNames));
}
BENCHMARK(BM_GlobMatch);

void BM_Fnmatch(benchmark::State& state) {
  size_t hits = 0;
  for (auto _ : state) {
    for (const char* n : kGlobNames) {
      // fnmatch returns 0 on a match.
      for (const char* g : kGlobs) hits += fnmatch(g, n, FNM_CASEFOLD) == 0;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::size(kGlobs) * std::size(kGlobNames));
}
BENCHMARK(BM_Fnmatch);

// k stars against a name that almost matches: "*a*a...*a*b" on "aaa...a".
std::string ManyStars(int64_t stars) {
  std::string pattern;
  for (int64_t i = 0; i < stars; ++i) pattern += "*a";
  // For 2 stars, the loop builds "*a", then "*a*a", and this line appends "*b", giving "*a*a*b".
  // The name has no 'b', so every way of splitting its a's among the stars fails. That makes the
  // input costly for backtracking matchers.
  return pattern + "*b";
}

void BM_GlobMatchManyStars(benchmark::State& state) {
  const std::string pattern = ManyStars(state.range(0));
  // 64 a's and no b, so the pattern can never match.
  const std::string name(64, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(filter::GlobMatch(pattern, name));
}
// Four star counts show how matching time grows as stars are added.
BENCHMARK(BM_GlobMatchManyStars)->Arg(2)->Arg(4)->Arg(6)->Arg(8);

void BM_FnmatchManyStars(benchmark::State& state) {
  const std::string pattern = ManyStars(state.range(0));
  const std::string name(64, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD));
}
BENCHMARK(BM_FnmatchManyStars)->Arg(2)->Arg(4)->Arg(6)->Arg(8);

}  // namespace

// Defines main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
