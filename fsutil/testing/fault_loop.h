// The fault loop of the file layer's seam, after SQLite's: fail the 1st,
// 2nd, 3rd ... call until a run completes without the fault firing, and
// check the outcome of every run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "fsutil/fs_fault.h"

namespace fsutil_testing {

// What one run of a loop forced.
struct FaultRun {
  int err = 0;        // the errno forced
  int64_t nth = 0;    // the call failed, counted over `kind`
  bool fired = false;  // false for the last run, which completed untouched
  FsCall fired_kind = FsCall::kAny;  // the kind of the call that failed
};

// For N = 1, 2, ... runs `prepare()` and then `op()` with the Nth call of
// `kind` failing with `err` (armed for `op` only), then `check(run)`, until a
// run completes without the fault firing; `check` sees that run too. Returns
// the number of fault points: the runs in which the fault fired. A loop that
// passes `limit` runs fails the test.
template <typename Prepare, typename Op, typename Check>
int64_t RunFaultLoop(FsCall kind, int err, Prepare&& prepare, Op&& op, Check&& check, int64_t limit = 20000) {
  for (int64_t n = 1; n <= limit; ++n) {
    FaultRun run;
    run.err = err;
    run.nth = n;
    prepare();
    {
      ScopedFsFault fault(kind, n, err);
      op();
      run.fired = fault.fired();
      run.fired_kind = fault.fired_kind();
    }
    SCOPED_TRACE(testing::Message() << "errno " << err << ", call " << n << " ("
                                    << (run.fired ? fs_call_name(run.fired_kind) : "not fired") << ")");
    check(run);
    if (!run.fired) return n - 1;
  }
  ADD_FAILURE() << "the fault loop did not end within " << limit << " runs";
  return limit;
}

}  // namespace fsutil_testing
