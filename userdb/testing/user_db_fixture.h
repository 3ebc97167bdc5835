// Test fixture of the user database: a sandbox with its "/tmp" for the lock
// file, a database file opened by UserManager, a log file that captures the
// manager's messages, and helpers that read and write the file through the
// sqlite3 command and a second connection.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"
#include "userdb/user_manager.h"

namespace userdb_testing {

class UserDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(root.Path("tmp").c_str(), 0755));
    ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log_path, "", 3));
    ASSERT_EQ(0, UserManager::Initialize(db_path));
  }
  void TearDown() override {
    UserManager::Finalize();
    ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50));
  }

  // The rows of `sql` as the sqlite3 command prints them ("a|b" lines).
  std::string Query(const std::string& sql) const {
    std::string out;
    EXPECT_EQ(0, testing_util::RunCommand("sqlite3 '" + db_path + "' \"" + sql + "\"", &out)) << sql;
    return out;
  }
  // Runs `sql` on a second connection, as another process of the package.
  void Exec(const std::string& sql) const {
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db_path.c_str(), &other));
    sqlite3_busy_timeout(other, 10000);
    char* error = nullptr;
    const int rc = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(SQLITE_OK, rc) << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(other);
  }
  // A user row written directly, as the package's daemons would have left it.
  void InsertUserRow(const std::string& name, int user_type, uint64_t view_id, uint32_t uid = 0, int attribute = 0,
                     const std::string& watch_path = "") const {
    char* sql = sqlite3_mprintf(
        "INSERT INTO user_table (name, attribute, view_id, uid, gid, user_type, watch_path) "
        "VALUES (%Q, %d, %llu, %u, 100, %d, %Q);",
        name.c_str(), attribute, static_cast<unsigned long long>(view_id), uid, user_type, watch_path.c_str());
    Exec(sql);
    sqlite3_free(sql);
  }
  std::string Log() const { return testing_util::Exists(log_path) ? testing_util::ReadFile(log_path) : ""; }

  testing_util::SandboxRoot root;
  const std::string db_path = root.Path("user-db.sqlite");
  const std::string log_path = root.Path("user-mgr.log");
};

}  // namespace userdb_testing
