// cloud-cached as a program: it serves the cache client, writes its pid file
// and removes its socket and pid files when told to stop with SIGTERM; by
// default it detaches, and is then stopped through its pid file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/platform_path.h"
#include "common/testing/sandbox.h"
#include "sdk/cache_client.h"
#include "sdk/testing/cache_testing.h"

namespace {

const std::string kProgram = std::string(TESSARINE_BIN_DIR) + "/cloud-cached";

TEST(CloudCachedTest, ServesUntilSigtermAndCleansUp) {
  testing_util::SandboxRoot root;
  testing_util::WritePlatformFiles(root);
  const std::string socket = PlatformPath("/tmp/cloud-cached-socket");
  const std::string pid_file = PlatformPath("/var/run/cloud-cached.pid");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(kProgram.c_str(), kProgram.c_str(), "--foreground", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait (bounded) for the daemon to come up.
  for (int i = 0; i < 1000 && !testing_util::Exists(pid_file); ++i) usleep(10000);
  ASSERT_TRUE(testing_util::Exists(socket));
  EXPECT_EQ(std::to_string(child) + "\n", testing_util::ReadFile(pid_file));

  SDK::CacheShareRecord share;
  EXPECT_EQ(0, SDK::CacheClient::Instance().GetShare("secret", &share));
  EXPECT_EQ(0x3u, share.status);

  ASSERT_EQ(0, kill(child, SIGTERM));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_FALSE(testing_util::Exists(socket));
  EXPECT_FALSE(testing_util::Exists(pid_file));
  EXPECT_EQ(-1, SDK::CacheClient::Instance().GetShare("secret", &share));
}

// Without --foreground the command returns once the daemon is ready; the pid
// file names the daemon itself, which leads a session of its own. A second
// start is refused while it runs.
TEST(CloudCachedTest, DetachesWhenReadyAndRefusesASecondInstance) {
  testing_util::SandboxRoot root;
  testing_util::WritePlatformFiles(root);
  const std::string pid_file = PlatformPath("/var/run/cloud-cached.pid");
  // Its output is read to the end: the daemon keeps no end of the pipe.
  std::string started;
  ASSERT_EQ(0, testing_util::RunCommand(kProgram + " 2>&1", &started)) << started;
  ASSERT_TRUE(testing_util::Exists(pid_file));
  ASSERT_TRUE(testing_util::Exists(PlatformPath("/tmp/cloud-cached-socket")));
  const pid_t daemon = std::stoi(testing_util::ReadFile(pid_file));
  EXPECT_EQ(daemon, getsid(daemon));
  char exe[4096] = {};
  ASSERT_GT(readlink(("/proc/" + std::to_string(daemon) + "/exe").c_str(), exe, sizeof(exe) - 1), 0);
  char expected[4096] = {};
  ASSERT_NE(nullptr, realpath(kProgram.c_str(), expected));
  EXPECT_STREQ(expected, exe);

  SDK::CacheShareRecord share;
  EXPECT_EQ(0, SDK::CacheClient::Instance().GetShare("docs", &share));
  std::string out;
  EXPECT_EQ(1, testing_util::RunCommand(kProgram + " 2>&1", &out));
  EXPECT_NE(std::string::npos, out.find("cannot start")) << out;
  EXPECT_EQ(std::to_string(daemon) + "\n", testing_util::ReadFile(pid_file));

  ASSERT_EQ(0, kill(daemon, SIGTERM));
  for (int i = 0; i < 500 && kill(daemon, 0) == 0; ++i) usleep(10000);
  EXPECT_NE(0, kill(daemon, 0));
  EXPECT_FALSE(testing_util::Exists(pid_file));
}

TEST(CloudCachedTest, CommandLine) {
  std::string out;
  EXPECT_EQ(0, testing_util::RunCommand(kProgram + " --help", &out));
  EXPECT_NE(std::string::npos, out.find("usage: cloud-cached"));
  EXPECT_NE(0, testing_util::RunCommand(kProgram + " --bogus 2>/dev/null"));
  // Without the folders of its socket and pid file it cannot start.
  testing_util::SandboxRoot empty;
  EXPECT_NE(0, testing_util::RunCommand(kProgram + " 2>/dev/null"));
}

}  // namespace
