// Results shared by the restore modules. Lack of space travels up unchanged
// from the first write that met it to the exit status.
#pragma once

#include "fsutil/fs_error.h"

namespace restore {

constexpr int kFailed = -1;
constexpr int kNoSpace = -2;   // the destination's volume is full
constexpr int kInTheWay = -3;  // something in the sync folder stands in the way

// A failure passed up: lack of space stays itself, anything else is kFailed.
inline int PassUp(int rc) { return rc == kNoSpace ? kNoSpace : kFailed; }

// The result for a failed file call's errno: kNoSpace for a full volume or
// quota, kFailed otherwise.
inline int CodeOfErrno(int err) { return fs_is_no_space(err) ? kNoSpace : kFailed; }

}  // namespace restore
