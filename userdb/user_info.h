// Records of the user database as the program holds them: one user row, one
// client session joined with its user, one backup task, one user summary and
// one filter profile.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ustring.h"

// One row of user_table. `name` is the account name, or for a share user
// (user_type 1) the share name without the "@" that the table stores.
struct UserInfo {
  ustring name;
  int64_t id = 0;
  uint64_t view_id = 0;
  int32_t attribute = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  int32_t user_type = 0;
  ustring watch_path;
};

// One session_table row joined with the user that owns it.
struct SessionInfo {
  uint64_t view_id = 0;
  ustring name;
  int32_t attribute = 0;
  int ctime = 0;
  ustring client;
  ustring ip;
  ustring sess_id;
  int64_t group_id = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  int32_t user_type = 0;
  ustring watch_path;
  int client_type = 0;
  ustring client_platform;
};

// One folder that a session backs up into a view.
struct BackupTask {
  uint64_t view_id = 0;
  ustring session;
  ustring relative_path;
  int64_t is_readonly = 0;
};

// One user with the number of its sessions.
struct UserSummary {
  int64_t id = 0;
  int32_t attribute = 0;
  int32_t type = 0;
  ustring name;
  int64_t session_count = 0;
};

// One filter profile. An id of -1 marks a profile not stored yet; `user_ids`
// are the uids of the accounts it applies to; `attribute` is read back only.
struct ProfileInfo {
  int64_t id = -1;
  ustring context = "{}";
  ustring name;
  std::vector<uint64_t> user_ids;
  int32_t attribute = 0;
};
