/*
 * Holds the single process-wide armed fault in atomics and decides, call by call, whether a
 * file-layer call fails. The ScopedFsFault constructor fills the fields and publishes them by
 * storing the errno last. fs_fault_take, called before each system call, counts matching calls and
 * returns the errno once the count reaches the target. The destructor disarms by zeroing the
 * errno, and a per-thread depth lets ScopedFsUncounted scopes skip counting and failing alike.
 */
#include "fsutil/fs_fault.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The armed fault. g_err 0 means disarmed; the other fields are written only
// while it is 0, so a reader that sees g_err set sees them too.
std::atomic<int> g_err{0};
std::atomic<int> g_kind{0};
std::atomic<int64_t> g_nth{0};
std::atomic<bool> g_from_nth_on{false};
std::atomic<int64_t> g_calls{0};
std::atomic<bool> g_fired{false};
std::atomic<int> g_fired_kind{0};

// A depth rather than a flag, so that in nested ScopedFsUncounted scopes counting resumes only
// when the outermost scope ends.
thread_local int t_uncounted = 0;

}  // namespace

const char* fs_call_name(FsCall kind) {
  switch (kind) {
    case FsCall::kOpenRead: return "open for reading";
    case FsCall::kCreate: return "create";
    case FsCall::kRead: return "read";
    case FsCall::kWrite: return "write";
    case FsCall::kFallocate: return "fallocate";
    case FsCall::kCopyRange: return "copy_file_range";
    case FsCall::kSync: return "sync";
    case FsCall::kRename: return "rename";
    case FsCall::kMkdir: return "mkdir";
    case FsCall::kUnlink: return "unlink";
    case FsCall::kXattr: return "xattr";
    case FsCall::kOwnerModeTimes: return "owner, mode or times";
    case FsCall::kAny: return "any";
  }
  return "?";
}

ScopedFsFault::ScopedFsFault(FsCall kind, int64_t nth, int err, FsFaultMode mode) {
  if (g_err.load() != 0 || err == 0) {
    std::fprintf(stderr, "ScopedFsFault: a fault is armed already, or the errno is 0\n");
    std::abort();
  }
  g_kind.store(static_cast<int>(kind));
  g_nth.store(nth);
  g_from_nth_on.store(mode == FsFaultMode::kFromNthOn);
  g_calls.store(0);
  g_fired.store(false);
  g_err.store(err);
}

ScopedFsFault::~ScopedFsFault() { g_err.store(0); }

bool ScopedFsFault::fired() const { return g_fired.load(); }

FsCall ScopedFsFault::fired_kind() const { return static_cast<FsCall>(g_fired_kind.load()); }

int64_t ScopedFsFault::calls() const { return g_calls.load(); }

ScopedFsUncounted::ScopedFsUncounted() { ++t_uncounted; }

ScopedFsUncounted::~ScopedFsUncounted() { --t_uncounted; }

int fs_fault_take(FsCall kind) {
  const int err = g_err.load();
  // The uncounted test comes before the fetch_add, so calls in such a scope never advance the
  // count and cannot shift which call fails.
  if (err == 0 || t_uncounted > 0) return 0;
  const int armed = g_kind.load();
  if (armed != static_cast<int>(FsCall::kAny) && armed != static_cast<int>(kind)) return 0;
  // Counting starts at 1 and includes failed calls: with nth 2 and kOnce, calls 1 and 3 go ahead
  // and call 2 fails; with kFromNthOn, calls 2, 3 and every later one fail.
  const int64_t n = g_calls.fetch_add(1) + 1;
  const int64_t nth = g_nth.load();
  if (n == nth || (n > nth && g_from_nth_on.load())) {
    // The exchange lets only the first firing call record its kind, even when several threads fire
    // at once.
    if (!g_fired.exchange(true)) g_fired_kind.store(static_cast<int>(kind));
    return err;
  }
  return 0;
}
