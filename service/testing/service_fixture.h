// Test fixture of service control: a sandbox with the package's folders,
// the stand-in daemon programs installed at their fixed paths, and clean-up
// of every stand-in process a test left running.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"
#include "platform/process.h"
#include "userdb/user_manager.h"

namespace service_testing {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"tmp", "var/run", "var/log", "var/packages/Tessarine/etc",
                            "var/packages/Tessarine/target/sbin", "var/packages/Tessarine/target/bin",
                            "usr/orva/etc/packages/Tessarine", "usr/orva/sbin", "etc/orva"}) {
      std::filesystem::create_directories(root.Path(dir));
    }
    ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log_path, "", 3));
  }
  void TearDown() override {
    // Stand-in daemons lead their own process groups.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(root.Path("var/run"), ignored)) {
      const pid_t pid = QLIBCReadPidFile(entry.path().c_str());
      if (pid > 0) kill(-pid, SIGKILL);
    }
    UserManager::Finalize();
    ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50));
  }

  // Installs the stand-in `script` of testdata/ as the program `fixed_path`.
  void Install(const std::string& script, const std::string& fixed_path) const {
    const std::string from = testing_util::SourcePath("service/testdata/" + script);
    std::filesystem::copy_file(from, root.Path(fixed_path), std::filesystem::copy_options::overwrite_existing);
    chmod(root.Path(fixed_path).c_str(), 0755);
  }
  void InstallDaemons() const {
    for (const char* daemon : {"cloud-cached", "cloud-authd", "cloud-cleand", "orva-cloud-clientd", "syncd"}) {
      Install("daemon.sh", std::string("/var/packages/Tessarine/target/sbin/") + daemon);
    }
    Install("updater-svr.sh", "/var/packages/Tessarine/target/bin/updater-svr");
    Install("orvarelayd.sh", "/usr/orva/sbin/orvarelayd");
  }

  // A pid that no process has: a child that has exited and been reaped.
  static pid_t DeadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
  }
  void WritePid(const std::string& fixed_path, pid_t pid) const {
    testing_util::WriteFile(root.Path(fixed_path), std::to_string(pid) + "\n");
  }
  // Opens a user database in the sandbox in which a user owns each of
  // `view_ids` (the disk-full freeze looks the owner up).
  void OwnViews(std::initializer_list<uint64_t> view_ids) const {
    ASSERT_EQ(0, UserManager::Initialize(root.Path("user-db.sqlite")));
    for (uint64_t view_id : view_ids) {
      const std::string sql = "INSERT INTO user_table (name, view_id, user_type, watch_path) VALUES ('user" +
                              std::to_string(view_id) + "', " + std::to_string(view_id) + ", 0, '');";
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(UserManager::db, sql.c_str(), nullptr, nullptr, nullptr)) << sql;
    }
  }
  std::string Log() const { return testing_util::Exists(log_path) ? testing_util::ReadFile(log_path) : ""; }
  std::string Starts() const {
    const std::string path = root.Path("daemon-starts.log");
    return testing_util::Exists(path) ? testing_util::ReadFile(path) : "";
  }

  testing_util::SandboxRoot root;
  const std::string log_path = root.Path("service.log");
};

}  // namespace service_testing
