#include "service/service_flow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "platform/key_value.h"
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
    // Creates the file so that the configured-repository check of a later enable finds the
    // sync-folder database.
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
  // Binding to port 0 lets the kernel choose a port; getsockname reads the chosen port back before
  // the socket is closed.
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class ServiceFlowTest : public service_testing::ServiceTest {
 protected:
  // The repository volume is a volume of its own: without "db-vol" the flow
  // looks for the volume that holds the "homes" share.
  void SetUp() override {
    ServiceTest::SetUp();
    // The mount below needs root.
    ASSERT_EQ(0u, geteuid()) << "the flow tests mount a tmpfs as the repository volume";
    std::filesystem::create_directories(root.Path("volume1"));
    ASSERT_EQ(0, mount("tmpfs", root.Path("volume1").c_str(), "tmpfs", 0, "size=16m,mode=0755"));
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
    // The port is chosen once and reused on every later call, so EnableRefusesATakenPort can bind
    // the same value.
    if (port == 0) port = FreePort();
    ASSERT_EQ(0, service::SetPort(port));
    // Makes "admin" the installing administrator, who becomes the first user.
    setenv("ORVAPKG_USERNAME", "admin", 1);
  }
  void TearDown() override {
    unsetenv("ORVAPKG_USERNAME");
    UserManager::Finalize();
    ServiceTest::TearDown();
    // A lazy detach, so the unmount also succeeds while files on the volume are still open.
    umount2(root.Path("volume1").c_str(), MNT_DETACH);
  }
  // The enable-status file's status line as it would be written alone.
  std::string StoredStatusLine() const {
    // Reads the stored line directly, because GetServiceStatus can report something else; for
    // example, "error" for an enabler that died in "initializing".
    std::string status;
    if (QLIBCFileGetKeyValue(root.Path("/var/packages/Tessarine/etc/enable_status"), "status", &status) != 1) {
      return "(none)";
    }
    return "status=\"" + status + "\"\n";
  }
  std::string Status() const {
    std::string status;
    (void)service::GetServiceStatus(&status);
    return status;
  }
  bool Running(const char* pid_file) const {
    const pid_t pid = QLIBCReadPidFile(root.Path(std::string("var/run/") + pid_file).c_str());
    // Running means a positive pid in the file and a process with that pid that is alive.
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
  // The expected order is: relay registration, updater, then the five daemons in table order. Only
  // the sync daemon has arguments.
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
  // The first user gets view 1, matching the "view 1 ..." call that follows.
  EXPECT_EQ(1u, admin.view_id);
  EXPECT_NE(std::string::npos, ReadFile(root.Path("/etc/orva/app-privilege.conf")).find("admin"));
  EXPECT_EQ((std::vector<std::string>{"init " + sync_folder + "/syncfolder-db.sqlite", "view 1 32 fifo",
                                      "log enabled"}),
            databases.calls);

  // Enabling again while it runs changes nothing.
  EXPECT_EQ(0, service::EnableService(&databases));
  // The second enable leaves through the singleton check, so no call is added.
  EXPECT_EQ(3u, databases.calls.size());

  ASSERT_EQ(0, service::DisableService(&databases));
  EXPECT_EQ("status=\"disabled\"\n", StoredStatusLine());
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
    // A plain function pointer, so only lambdas without captures fit here.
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
    // All cases share one fixture, so each case is undone after its check.
    c.arrange(root);
    EXPECT_EQ(-1, service::EnableService(&databases));
    EXPECT_EQ(std::string("status=\"") + c.want_status + "\"\n",
              StoredStatusLine());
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
  // listen makes the socket an active listener, which is the case the port probe reports as taken.
  ASSERT_EQ(0, listen(fd, 1));
  EXPECT_EQ(-1, service::EnableService(&databases));
  close(fd);
  EXPECT_EQ("status=\"portconflict\"\n", StoredStatusLine());
  // Nothing is started, because the port check comes before registration and the updater.
  EXPECT_EQ("", Starts());
}

TEST_F(ServiceFlowTest, ACleanerThatFailsToStartTakesTheStartedDaemonsDown) {
  WriteFile(root.Path("fail-cloud-cleand"), "");
  EXPECT_EQ(-1, service::EnableService(&databases));
  for (const char* pid_file : {"cloud-cached.pid", "cloud-authd.pid"}) {
    const pid_t pid = QLIBCReadPidFile(root.Path(std::string("var/run/") + pid_file).c_str());
    // Waits up to 100 × 20 ms = 2 s for each process to exit before checking.
    for (int i = 0; i < 100 && pid > 0 && QLIBCProcAlive(pid) == 1; ++i) usleep(20000);
    EXPECT_FALSE(Running(pid_file)) << pid_file;
  }
}

TEST_F(ServiceFlowTest, DisableIsRefusedWhileTheRepositoryMoves) {
  ASSERT_EQ(0, service::SetServiceStatus("moving_db"));
  // Together with the status, a pid file that names this live test process marks the repository as
  // being moved.
  WritePid("/tmp/sf_repo_mv", getpid());
  EXPECT_EQ(-1, service::DisableService(&databases));
  EXPECT_EQ("moving_db", Status());
}

// With "db-vol" configured the repository must be there: a volume that is
// not mounted, or a repository that lost a database, is never replaced by a
// fresh empty one.
TEST_F(ServiceFlowTest, ConfiguredRepositoryWithoutItsDatabasesIsDbunexist) {
  struct Case {
    const char* name;
    std::string volume;
    std::vector<std::string> present;
  };
  const Case cases[] = {
      {"volume not mounted", root.Path("volume9"), {}},
      {"no databases", root.Path("volume1"), {}},
      {"user database lost", root.Path("volume1"), {"syncfolder-db.sqlite"}},
      {"sync-folder database lost", root.Path("volume1"), {"user-db.sqlite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty repository.
    std::filesystem::remove_all(root.Path("volume1/@tessarine"));
    for (const std::string& db : c.present) {
      std::filesystem::create_directories(sync_folder);
      WriteFile(sync_folder + "/" + db, "");
    }
    ASSERT_EQ(0, service::SetDbVolume(c.volume));
    EXPECT_EQ(-1, service::EnableService(&databases));
    EXPECT_EQ("status=\"dbunexist\"\n", StoredStatusLine());
    // No version-database call is made, because the missing-database check comes first.
    EXPECT_TRUE(databases.calls.empty());
    // At most one of the two databases may exist; the missing one must not be created.
    EXPECT_FALSE(testing_util::Exists(c.volume + "/@tessarine/@sync/syncfolder-db.sqlite") &&
                 testing_util::Exists(c.volume + "/@tessarine/@sync/user-db.sqlite"));
    EXPECT_FALSE(testing_util::Exists(root.Path("volume9")));
  }
}

// "db-vol" is written once its databases exist, so a first enable that
// stopped half-way is simply a first installation again.
TEST_F(ServiceFlowTest, FirstEnableCutShortRunsAgainAsAFirstInstallation) {
  WriteFile(root.Path("updater-outcome"), "upgradefail");
  EXPECT_EQ(-1, service::EnableService(&databases));
  std::string volume;
  // GetDbVolume fails, which shows that "db-vol" was not written.
  EXPECT_EQ(-1, service::GetDbVolume(&volume));

  unlink(root.Path("updater-outcome").c_str());
  ASSERT_EQ(0, service::EnableService(&databases)) << Log();
  ASSERT_EQ(0, service::GetDbVolume(&volume));
  EXPECT_EQ(root.Path("volume1"), volume);
  UserInfo admin;
  ASSERT_EQ(0, UserManager::GetUser("admin", &admin));
  EXPECT_EQ(1u, admin.view_id);
  EXPECT_TRUE(testing_util::Exists(sync_folder + "/user-db.sqlite"));
}

// Two control programs enabling at once: the second waits for the first and
// finds the service running, so one set of daemons starts.
TEST_F(ServiceFlowTest, TwoEnablesAtOnceStartOneSetOfDaemons) {
  int go[2];
  ASSERT_EQ(0, pipe(go));
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      char byte;
      (void)!read(go[0], &byte, 1);
      FakeDatabases own;
      // _exit ends the forked child without running the test framework's shutdown.
      _exit(service::EnableService(&own) == 0 ? 0 : 1);
    }
  }
  close(go[0]);
  close(go[1]);  // both start now
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  }
  const std::string starts = Starts();
  for (const char* daemon : {"cloud-cached ", "cloud-authd ", "syncd "}) {
    SCOPED_TRACE(daemon);
    size_t count = 0;
    // Counts every occurrence, so a daemon started twice would show as 2.
    for (size_t at = starts.find(daemon); at != std::string::npos; at = starts.find(daemon, at + 1)) ++count;
    EXPECT_EQ(1u, count) << starts;
  }
  EXPECT_EQ("enabled", Status());
}

// An enable that died in "initializing" is taken up by the next one; one
// whose process still runs is not run over.
TEST_F(ServiceFlowTest, EnableThatDiedInInitializingIsRecovered) {
  const std::string status_file = root.Path("/var/packages/Tessarine/etc/enable_status");
  const pid_t alive = fork();
  if (alive == 0) {
    // Stays alive as the pid of an enabler that is still running.
    pause();
    _exit(0);
  }
  ASSERT_EQ(0, service::SetServiceStatus("initializing"));
  // Writes that pid under the enabling-pid key, as an enable in progress would.
  ASSERT_EQ(0, QLIBCFileSetKeyValue(status_file.c_str(), service::kEnablingPidKey, std::to_string(alive).c_str()));
  EXPECT_EQ("initializing", Status());
  EXPECT_EQ(0, service::EnableService(&databases));  // "already running"
  EXPECT_EQ("", Starts());
  kill(alive, SIGKILL);
  waitpid(alive, nullptr, 0);

  // Once the enabler is dead, its stale "initializing" reads as "error".
  EXPECT_EQ("error", Status());
  ASSERT_EQ(0, service::EnableService(&databases)) << Log();
  EXPECT_EQ("enabled", Status());
  EXPECT_NE(std::string::npos, Starts().find("syncd "));
}

TEST_F(ServiceFlowTest, NotStartedPackageIsNotEnabled) {
  // Removing this file makes the package count as not started.
  unlink(root.Path("/var/packages/Tessarine/enabled").c_str());
  EXPECT_EQ(-1, service::EnableService(&databases));
  EXPECT_EQ("disabled", Status());
  EXPECT_EQ("", Starts());
}

}  // namespace
