// Results shared by the restore modules. Lack of space travels up unchanged
// from the first write that met it to the exit status.
#pragma once

namespace restore {

constexpr int kFailed = -1;
constexpr int kNoSpace = -2;   // the destination's volume is full
constexpr int kInTheWay = -3;  // something in the sync folder stands in the way

}  // namespace restore
