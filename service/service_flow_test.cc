#include "service/service_flow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "platform/mount_table.h"
#include "platform/process.h"
#include "service/testing/service_fixture.h"
#include "service/service_settings.h"
#include "service/service_status.h"
#include "userdb/user_manager.h"

namespace {

using testing_util::ReadFile;
using testing_util::WriteFile;

// Records what the flows ask of the version database.
class FakeDatabases : public service::ServiceDatabases {
 public:
  int InitializeSyncFolderDb(const std::string& path) override {
    calls.push_back("init " + path);
    WriteFile(path, "");
    return 0;
  }
  int CreateView(uint64_t view_id, int rotate_cnt, const std::string& policy) override {
    calls.push_back("view " + std::to_string(view_id) + " " + std::to_string(rotate_cnt) + " " + policy);
    return 0;
  }
  int WriteServiceLog(bool enabled) override {
    calls.push_back(enabled ? "log enabled" : "log disabled");
    return 0;
  }
  std::vector<std::string> calls;
};

// A loopback port that nothing listens on when the function returns.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class ServiceFlowTest : public service_testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    InstallDaemons();
    ArrangeWorkingSetUp();
  }
  // Everything the enable flow needs to succeed.
  void ArrangeWorkingSetUp() {
    std::filesystem::create_directories(root.Path("volume1/homes/admin"));
    WriteFile(root.Path("/var/packages/Tessarine/enabled"), "");
    WriteFile(root.Path("/etc/orvainfo.conf"), "userHomeEnable=\"yes\"\n");
    WriteFile(root.Path("/etc/passwd"), "admin:x:1024:101::" + root.Path("volume1/homes/admin") + ":/bin/sh\n");
    WriteFile(root.Path("/etc/group"), "administrators:x:101:admin\n");
    WriteFile(root.Path("/etc/orva/shares.conf"), "[homes]\npath=" + root.Path("volume1/homes") + "\n");
    ASSERT_EQ(0, service::SetDbVolume(root.Path("volume1")));
    if (port == 0) port = FreePort();
    ASSERT_EQ(0, service::SetPort(port));
    setenv("ORVAPKG_USERNAME", "admin", 1);
  }
  void TearDown() override {
    unsetenv("ORVAPKG_USERNAME");
    UserManager::Finalize();
    ServiceTest::TearDown();
  }
  std::string Status() const {
    std::string status;
    (void)service::GetServiceStatus(&status);
    return status;
  }
  bool Running(const char* pid_file) const {
    const pid_t pid = QLIBCReadPidFile(root.Path(std::string("var/run/") + pid_file).c_str());
    return pid > 0 && QLIBCProcAlive(pid) == 1;
  }

  FakeDatabases databases;
  int port = 0;
  const std::string sync_folder = root.Path("volume1/@tessarine/@sync");
};

TEST_F(ServiceFlowTest, EnableStartsEverythingInOrderAndDisableStopsIt) {
  EXPECT_EQ("disabled", Status());
  ASSERT_EQ(0, service::EnableService(&databases)) << Log();
  EXPECT_EQ("enabled", Status());
  EXPECT_EQ("orvarelayd -a tessarine\nupdater-svr\ncloud-cached \ncloud-authd \ncloud-cleand \norva-cloud-clientd \n"
            "syncd -c " + sync_folder + "/syncfolder-db.sqlite -p " + std::to_string(port) + " -u " + sync_folder +
                "/user-db.sqlite\n",
            Starts());
  for (const char* pid_file : {"cloud-cached.pid", "cloud-authd.pid", "cloud-cleand.pid", "cloud-clientd.pid",
                               "orvasyncfolder.pid"}) {
    EXPECT_TRUE(Running(pid_file)) << pid_file;
  }
  EXPECT_TRUE(std::filesystem::is_directory(root.Path("volume1/@tessarine/@clientd")));
  EXPECT_TRUE(std::filesystem::is_directory(root.Path("var/log/vesk")));
  EXPECT_EQ(1, ORVAServiceVolumeIsRegistered("Tessarine"));
  EXPECT_NE(std::string::npos, ReadFile(root.Path("/var/packages/Tessarine/etc/setting.conf")).find("vesk_enable=\"1\""));

  // The installing administrator became the first user, with the default rotation.
  UserInfo admin;
  ASSERT_EQ(0, UserManager::GetUser("admin", &admin));
  EXPECT_EQ(1u, admin.view_id);
  EXPECT_NE(std::string::npos, ReadFile(root.Path("/etc/orva/app-privilege.conf")).find("admin"));
  EXPECT_EQ((std::vector<std::string>{"init " + sync_folder + "/syncfolder-db.sqlite", "view 1 32 fifo",
                                      "log enabled"}),
            databases.calls);

  // Enabling again while it runs changes nothing.
  EXPECT_EQ(0, service::EnableService(&databases));
  EXPECT_EQ(3u, databases.calls.size());

  ASSERT_EQ(0, service::DisableService(&databases));
  EXPECT_EQ("status=\"disabled\"\n", ReadFile(root.Path("/var/packages/Tessarine/etc/enable_status")));
  for (const char* pid_file : {"cloud-cached.pid", "cloud-authd.pid", "cloud-cleand.pid", "cloud-clientd.pid",
                               "orvasyncfolder.pid"}) {
    EXPECT_FALSE(Running(pid_file)) << pid_file;
  }
  EXPECT_EQ(0, ORVAServiceVolumeIsRegistered("Tessarine"));
  EXPECT_NE(std::string::npos, Starts().find("orvarelayd -r tessarine\n"));
  EXPECT_NE(std::string::npos, ReadFile(root.Path("/var/packages/Tessarine/etc/setting.conf")).find("vesk_enable=\"0\""));
  EXPECT_EQ("log disabled", databases.calls.back());
  EXPECT_EQ("disabled", Status());
}

TEST_F(ServiceFlowTest, EnableStopsAtTheFirstFailedCheck) {
  struct Case {
    const char* name;
    void (*arrange)(const testing_util::SandboxRoot& root);
    const char* want_status;
  };
  const Case cases[] = {
      {"user home service off",
       [](const testing_util::SandboxRoot& r) { WriteFile(r.Path("/etc/orvainfo.conf"), "userHomeEnable=\"no\"\n"); },
       "homedisabled"},
      {"no homes share", [](const testing_util::SandboxRoot& r) { WriteFile(r.Path("/etc/orva/shares.conf"), ""); },
       "homedisabled"},
      {"updater failed", [](const testing_util::SandboxRoot& r) { WriteFile(r.Path("updater-outcome"), "upgradefail"); },
       "upgradefail"},
      {"a daemon does not start", [](const testing_util::SandboxRoot& r) { WriteFile(r.Path("fail-cloud-cleand"), ""); },
       "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(root);
    EXPECT_EQ(-1, service::EnableService(&databases));
    EXPECT_EQ(std::string("status=\"") + c.want_status + "\"\n",
              ReadFile(root.Path("/var/packages/Tessarine/etc/enable_status")));
    ArrangeWorkingSetUp();  // the next case starts from a working set-up
    unlink(root.Path("updater-outcome").c_str());
    unlink(root.Path("fail-cloud-cleand").c_str());
  }
}

TEST_F(ServiceFlowTest, EnableRefusesATakenPort) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(fd, 1));
  EXPECT_EQ(-1, service::EnableService(&databases));
  close(fd);
  EXPECT_EQ("status=\"portconflict\"\n", ReadFile(root.Path("/var/packages/Tessarine/etc/enable_status")));
  EXPECT_EQ("", Starts());
}

TEST_F(ServiceFlowTest, ACleanerThatFailsToStartTakesTheStartedDaemonsDown) {
  WriteFile(root.Path("fail-cloud-cleand"), "");
  EXPECT_EQ(-1, service::EnableService(&databases));
  for (const char* pid_file : {"cloud-cached.pid", "cloud-authd.pid"}) {
    const pid_t pid = QLIBCReadPidFile(root.Path(std::string("var/run/") + pid_file).c_str());
    for (int i = 0; i < 100 && pid > 0 && QLIBCProcAlive(pid) == 1; ++i) usleep(20000);
    EXPECT_FALSE(Running(pid_file)) << pid_file;
  }
}

TEST_F(ServiceFlowTest, DisableIsRefusedWhileTheRepositoryMoves) {
  ASSERT_EQ(0, service::SetServiceStatus("moving_db"));
  WritePid("/tmp/sf_repo_mv", getpid());
  EXPECT_EQ(-1, service::DisableService(&databases));
  EXPECT_EQ("moving_db", Status());
}

TEST_F(ServiceFlowTest, RepositoryThatLostOneDatabaseIsNotCompleted) {
  std::filesystem::create_directories(sync_folder);
  WriteFile(sync_folder + "/user-db.sqlite", "");
  EXPECT_EQ(-1, service::EnableService(&databases));
  EXPECT_EQ("status=\"dbunexist\"\n", ReadFile(root.Path("/var/packages/Tessarine/etc/enable_status")));
  EXPECT_TRUE(databases.calls.empty());
}

TEST_F(ServiceFlowTest, NotStartedPackageIsNotEnabled) {
  unlink(root.Path("/var/packages/Tessarine/enabled").c_str());
  EXPECT_EQ(-1, service::EnableService(&databases));
  EXPECT_EQ("disabled", Status());
  EXPECT_EQ("", Starts());
}

}  // namespace
