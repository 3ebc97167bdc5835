// The disk-full freeze file: views whose volume is full stop taking data.
// One view id per line; the id 0 freezes every view.
#pragma once

#include <cstdint>

namespace service {

// Whether `view_id` (or every view) is listed in the freeze file. A missing
// or unreadable file freezes nothing.
bool IsViewFrozen(uint64_t view_id);
// Adds `view_id` to the freeze file unless it is frozen already; with
// `stop_client` also asks the client daemon to stop. 0 or -1.
[[nodiscard]] int FreezeView(uint64_t view_id, bool stop_client);

}  // namespace service
