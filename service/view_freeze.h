// The disk-full freeze file: views whose volume is full stop taking data.
// One view id per line; the id 0 freezes every view.
#pragma once

#include <cstdint>

namespace service {

// Whether `view_id` (or every view) is listed in the freeze file. A missing
// or unreadable file freezes nothing, nor does one that is not the
// package's own (it is removed).
bool IsViewFrozen(uint64_t view_id);
// Adds `view_id` to the freeze file unless it is frozen already; with
// `stop_client` also asks the client daemon to stop. A view that no user
// owns (looked up in the open user database) freezes nothing: logged, -1.
// 0 or -1.
[[nodiscard]] int FreezeView(uint64_t view_id, bool stop_client);

}  // namespace service
