// Which views a logged-in account sees and may restore into: its own home
// view; every share whose folder grants it read access; members of the
// administrators group see every view. Restoring needs the account's own
// home view or a share whose folder grants write access (administrators:
// any view).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace web {

struct VisibleView {
  uint64_t view_id = 0;
  std::string name;  // account name, or share name without "@"
  bool is_share = false;
  bool can_restore = false;
};

// The views `user` sees: its home view first, then the others by kind and
// name. 0, or -1 when the account or the user database cannot be read.
[[nodiscard]] int ListVisibleViews(const std::string& user, std::vector<VisibleView>* out);

// View `view_id` as `user` sees it. 1 with `*out` set, 0 when the view does
// not exist or is not visible to `user`, -1 on an error.
[[nodiscard]] int FindVisibleView(const std::string& user, uint64_t view_id, VisibleView* out);

}  // namespace web
