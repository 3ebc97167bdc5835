// A test fixture for runs of vesk-restore under adverse conditions: local
// files to commit, sync folders that can move (onto a small tmpfs, say),
// direct edits of the repository and restores started in the background.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/testing/restore_test_env.h"

extern char** environ;

namespace restore_test {

// A sandboxed package with helpers; tests that need several fresh
// repositories make one of these per case.
struct RestoreBench {
  // A local file below the sandbox's "src" with the given bytes, owned by
  // alice, with a fixed time.
  std::string MakeFile(const std::string& name, const std::string& bytes, time_t mtime = 1600000000) {
    const std::string path = env.root().Path("src/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing_util::WriteFile(path, bytes);
    EXPECT_EQ(0, chown(path.c_str(), 1001, 1001));
    EXPECT_EQ(0, chmod(path.c_str(), 0644));
    struct utimbuf times = {mtime, mtime};
    EXPECT_EQ(0, utime(path.c_str(), &times));
    return path;
  }

  // An AppleDouble file of the Mac metadata test data.
  static std::string MacFixture(const char* name) {
    return testing_util::SourcePath(std::string("macattr/testdata/") + name);
  }

  static std::string Request(const Json::Value& committed) {
    return Quote("(" + committed["view_id"].asString() + ", " + committed["node_id"].asString() + ", " +
                 committed["sync_id"].asString() + ")");
  }
  static std::string Request(uint64_t view, uint64_t node, uint64_t sync) {
    return Quote("(" + std::to_string(view) + ", " + std::to_string(node) + ", " + std::to_string(sync) + ")");
  }

  static std::string Bare(uint64_t view, uint64_t node, uint64_t sync) {
    return "(" + std::to_string(view) + ", " + std::to_string(node) + ", " + std::to_string(sync) + ")";
  }

  std::string ErrorKey() const { return env.Task()["error"]["key"].asString(); }
  // A fresh task record, so that "error" tells about the next run only.
  void ResetTask() const { ASSERT_EQ(0, env.Vesk("task create admin vesk_restore_progress --data '{}'")); }

  std::string ViewDb(uint64_t view_id) const {
    return env.volume() + "/@tessarine/@sync/views/" + std::to_string(view_id) + ".sqlite";
  }
  std::string UserDb() const { return env.volume() + "/@tessarine/@sync/user-db.sqlite"; }
  // Runs one statement with the sqlite3 command; its exit status.
  static int Sql(const std::string& db, const std::string& statement) {
    return testing_util::RunCommand("sqlite3 " + Quote(db) + " " + Quote(statement) + " 2>&1");
  }
  // Makes `folder` the sync folder of the view's owner.
  void SetSyncFolder(uint64_t view_id, const std::string& folder) const {
    ASSERT_EQ(0, Sql(UserDb(), "UPDATE user_table SET watch_path = '" + folder + "' WHERE view_id = " +
                                   std::to_string(view_id)));
  }
  // A sync folder as the package keeps one: its staging root and one file of the user.
  static void MakeSyncFolder(const std::string& folder) {
    std::filesystem::create_directories(folder + "/@eaDir/@tmp");
    testing_util::WriteFile(folder + "/keep.txt", "keep");
  }
  // Download folders left in the staging root of `folder`.
  static int DownloadFolders(const std::string& folder) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/@eaDir/@tmp", ignored)) {
      if (entry.path().filename().string().rfind("Tessarine.", 0) == 0) ++count;
    }
    return count;
  }
  // Every stored file of one kind ("basis", "patch", "mac") in the repository.
  std::vector<std::string> StoredFiles(const std::string& kind) const {
    std::vector<std::string> files;
    for (const auto& store : std::filesystem::directory_iterator(env.volume() + "/@tessarine/@sync/stores")) {
      std::error_code ignored;
      for (const auto& file : std::filesystem::directory_iterator(store.path() / kind, ignored)) {
        files.push_back(file.path());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Starts vesk-restore with one request argument (unquoted) and an optional
  // requester; its standard error goes nowhere. The process id, or -1.
  static pid_t StartRestore(const std::string& request, const std::string& requester = "") {
    const std::string program = std::string(TESSARINE_BIN_DIR) + "/vesk-restore";
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(request.c_str())};
    if (!requester.empty()) argv.push_back(const_cast<char*>(requester.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }
  // Waits for `pid`; its exit status, or 128 + the signal that ended it.
  static int WaitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The request in the unquoted form StartRestore takes.
  static std::string Bare(const Json::Value& committed) {
    return "(" + committed["view_id"].asString() + ", " + committed["node_id"].asString() + ", " +
           committed["sync_id"].asString() + ")";
  }

  RestoreEnv env;
};

class RestoreFaultFixture : public ::testing::Test, public RestoreBench {};

}  // namespace restore_test
